// SPDX-License-Identifier: MIT
#include "run/scan.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "checksum/crc32_file.h"
#include "list/list_format.h"
#include "run/run.h"
#include "support/dos_names.h"
#include "support/fake/dos_fake.h"

namespace {

const std::string kListPath = "/work/WEXILCRC.TXT";

// A directory of many files of mixed sizes, some of which cannot be read or
// closed, so that the look-ahead has holes and failures to keep in order.
void MakeDirectory(int count = 300) {
  for (int i = 0; i < count; ++i) {
    const size_t size = i % 7 == 0 ? 0 : i % 50 == 1 ? 70000 : static_cast<size_t>(i * 37 % 900);
    const std::string name = std::to_string(1000 + i).insert(0, 1, 'F') + ".DAT";
    FakeFile& file = AddFakeFile(name, std::string(size, static_cast<char>('a' + i % 26)));
    file.packedDateTime = 0x1E651234 + static_cast<uint32_t>(i);
    if (i % 11 == 3) file.openError = kDosSharingViolation;
    if (i % 13 == 5) file.closeError = kDosAccessDenied;
  }
  AddFakeFile(kListPath, "");
}

struct Outcome {
  int exitCode;
  std::string out;
};

Outcome RunWith(unsigned processors, const std::vector<std::string>& arguments) {
  Fake().processorCount = processors;
  Fake().stdoutBytes.clear();
  const int exitCode = RunProgram(arguments);
  EXPECT_EQ(Fake().openFiles, 0);
  EXPECT_EQ(Fake().outstandingBlocks, 0);
  return {exitCode, Fake().stdoutBytes};
}

// Sizes below and well beyond the workers' look-ahead, whose slots are then
// used again and again.
TEST(Scan, WorkersLeaveTheOutputAsOneThreadMakesIt) {
  for (int files : {300, 10000}) {
    SCOPED_TRACE(files);
    ResetFakeDos();
    MakeDirectory(files);
    const Outcome list = RunWith(1, {"*.*"});
    ASSERT_EQ(list.exitCode, 0);
    for (unsigned processors : {2u, 4u, 15u}) {
      SCOPED_TRACE(processors);
      const Outcome run = RunWith(processors, {"*.*"});
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.out, list.out);
    }

    // Verify against that list, with two files changed since.
    Fake().files["WEXILCRC.TXT"].contents = list.out;
    Fake().files["F1010.DAT"].contents += "x";
    Fake().files["F1200.DAT"].packedDateTime += 2;
    const Outcome verify = RunWith(1, {});
    ASSERT_EQ(verify.exitCode, 0);
    ASSERT_NE(verify.out.find("F1010.DAT            Fehler\r\n"), std::string::npos);
    ASSERT_NE(verify.out.find("F1200.DAT            Fehler\r\n"), std::string::npos);
    for (unsigned processors : {2u, 4u, 15u}) {
      SCOPED_TRACE(processors);
      const Outcome run = RunWith(processors, {});
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.out, verify.out);
    }
  }
}

// A directory whose order differs from the sorted one: upper-case names
// come before lower-case ones, and long names are presented under aliases.
// Every fourth file has an empty twin, every seventh cannot be read.
void MakeMixedDirectory() {
  for (int i = 0; i < 400; ++i) {
    const std::string number = std::to_string(1000 + i);
    const std::string name = i % 3 == 0   ? "f" + number + ".dat"
                             : i % 3 == 1 ? "F" + number + ".DAT"
                                          : "long name " + number + ".data";
    AddFakeFile(name, std::string(static_cast<size_t>(1 + i * 13 % 700), static_cast<char>('a' + i % 26)))
        .packedDateTime = 0x1E651234 + static_cast<uint32_t>(i);
    if (i % 4 == 0) AddFakeFile("E" + number + ".DAT", "");
    if (i % 7 == 3) Fake().files[name].openError = kDosSharingViolation;
  }
  AddFakeFile(kListPath, "");
}

// Every file of the directory with contents was opened exactly once (an
// open refused by its error is not counted), and no empty one; the list and
// the program's own file have opens of their own.
void ExpectOpenedOnce() {
  for (const auto& [path, file] : Fake().files) {
    if (path == "WEXILCRC.TXT" || path == Fake().ownExecutable) continue;
    EXPECT_EQ(file.opens, file.contents.empty() || file.openError ? 0 : 1) << path;
  }
}

TEST(Scan, FilesStartedWhileTheDirectoryIsReadKeepTheirPlace) {
  MakeMixedDirectory();
  const Outcome list = RunWith(1, {"*.*"});
  ASSERT_EQ(list.exitCode, 0);
  ASSERT_NE(list.out.find("~1.DAT "), std::string::npos);
  Fake().files["WEXILCRC.TXT"].contents = list.out;
  const Outcome verify = RunWith(1, {});
  ASSERT_EQ(verify.exitCode, 0);
  for (size_t batch : {1u, 2u, 512u})
    for (unsigned processors : {2u, 8u}) {
      SCOPED_TRACE(std::to_string(batch) + " a batch, " + std::to_string(processors) + " processors");
      Fake().listBatchSize = batch;
      Fake().files["WEXILCRC.TXT"].contents.clear();
      for (auto& [path, file] : Fake().files) file.opens = 0;
      const Outcome run = RunWith(processors, {"*.*"});
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.out, list.out);
      ExpectOpenedOnce();
      Fake().files["WEXILCRC.TXT"].contents = list.out;
      EXPECT_EQ(RunWith(processors, {}).out, verify.out);
    }
}

// How often each file of the directory but the list was opened since the
// last call.
std::map<std::string, int> TakeOpens() {
  std::map<std::string, int> opens;
  for (auto& [path, file] : Fake().files) {
    if (file.opens && path != "WEXILCRC.TXT" && path != Fake().ownExecutable) opens[path] = file.opens;
    file.opens = 0;
  }
  return opens;
}

// A mask can match a file by its alias, which is known only once the
// directory is read whole: such a file is not started early, and a file
// the mask does not select is never opened.
TEST(Scan, OnlyTheFilesTheMaskSelectsAreOpened) {
  MakeMixedDirectory();
  Fake().listBatchSize = 2;
  for (const char* mask : {"F*.DAT", "*.DATA", "LO0*.*"}) {
    SCOPED_TRACE(mask);
    TakeOpens();
    EXPECT_EQ(RunWith(1, {mask}).exitCode, 0);
    const std::map<std::string, int> serial = TakeOpens();
    // By the real name, and by the alias alone.
    const bool byAlias = mask[0] == 'L';
    ASSERT_FALSE(serial.empty());
    for (const auto& [path, count] : serial) {
      EXPECT_EQ(count, 1) << path;
      EXPECT_TRUE(byAlias ? path.starts_with("long name ") : NameMatchesMask(path, mask)) << path;
    }
    EXPECT_EQ(RunWith(8, {mask}).exitCode, 0);
    EXPECT_EQ(TakeOpens(), serial);
  }
}

// However far the workers got with the batches read before the failure,
// no line of a file is written.
TEST(Scan, ADirectoryFailingWhileReadLeavesNoLineOfAFile) {
  MakeMixedDirectory();
  Fake().listBatchSize = 16;
  for (size_t after : {1u, 5u, 20u})
    for (unsigned processors : {1u, 8u}) {
      SCOPED_TRACE(std::to_string(after) + " batches, " + std::to_string(processors) + " processors");
      Fake().listFailsAfter = after;
      const Outcome run = RunWith(processors, {"*.*"});
      EXPECT_EQ(run.exitCode, kDosReadFault);
      EXPECT_TRUE(run.out.ends_with("-\r\nRuntime error 030 at directory.read.\r\n")) << run.out;
      EXPECT_EQ(run.out.find(".DAT"), std::string::npos) << run.out;
    }
}

TEST(Scan, AFailureSurfacesAtItsFileInScanOrder) {
  MakeDirectory();
  const std::string before = "F1100.DAT";
  // Two files fail inside their reads; the first in scan order decides,
  // even when a worker reaches the later one first.
  FakeFile& first = Fake().files["F1101.DAT"];
  first.contents.assign(70000, 'x');
  first.failReadAt = 1;
  FakeFile& second = Fake().files["F1104.DAT"];
  second.failReadAt = 0;
  second.readError = kDosAccessDenied;
  for (unsigned processors : {1u, 2u, 8u}) {
    SCOPED_TRACE(processors);
    for (auto& [path, file] : Fake().files) file.reads = 0;
    const Outcome run = RunWith(processors, {"*.*"});
    EXPECT_EQ(run.exitCode, kDosReadFault);
    const std::string ending = "Runtime error 030 at checksum.read.\r\n";
    ASSERT_TRUE(run.out.ends_with(ending)) << run.out.substr(run.out.size() - 200);
    const std::string beforeEnding = run.out.substr(0, run.out.size() - ending.size());
    const size_t lastLine = beforeEnding.rfind("\r\n", beforeEnding.size() - 3);
    EXPECT_EQ(beforeEnding.substr(lastLine + 2, before.size()), before);
  }
}

TEST(Scan, ADescriptorLimitLeavesNoFileOut) {
  MakeDirectory();
  const Outcome list = RunWith(1, {"*.*"});
  ASSERT_EQ(list.exitCode, 0);
  Fake().files["WEXILCRC.TXT"].contents = list.out;
  const Outcome verify = RunWith(1, {});
  ASSERT_EQ(verify.exitCode, 0);
  for (int limit : {1, 2, 3}) {
    SCOPED_TRACE(limit);
    Fake().descriptorLimit = limit;
    Fake().peakOpenFiles = 0;
    const Outcome run = RunWith(8, {});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, verify.out);
    EXPECT_LE(Fake().peakOpenFiles, limit);
    Fake().files["WEXILCRC.TXT"].contents.clear();
    EXPECT_EQ(RunWith(8, {"*.*"}).out, list.out);
    Fake().files["WEXILCRC.TXT"].contents = list.out;
  }
  // With none at all not even the mode can be told.
  Fake().descriptorLimit = 0;
  const Outcome none = RunWith(8, {});
  EXPECT_EQ(none.exitCode, kDosTooManyOpenFiles);
  EXPECT_EQ(none.out, "Runtime error 004 at open.\r\n");
}

struct Expected {
  Outcome list;
  std::string listErrors;
  Outcome verify;
  std::string verifyErrors;
};

// The outcomes of list and verify mode on one processor, with the fake's
// heap as it is set up.
Expected RunAlone() {
  Expected expected;
  Fake().stderrBytes.clear();
  expected.list = RunWith(1, {"*.*"});
  expected.listErrors = Fake().stderrBytes;
  Fake().files["WEXILCRC.TXT"].contents = expected.list.out;
  Fake().stderrBytes.clear();
  expected.verify = RunWith(1, {});
  expected.verifyErrors = Fake().stderrBytes;
  Fake().files["WEXILCRC.TXT"].contents.clear();
  return expected;
}

// Both modes with workers give what one thread gives.
void ExpectAsAlone(const Expected& alone, unsigned processors) {
  Fake().stderrBytes.clear();
  const Outcome list = RunWith(processors, {"*.*"});
  EXPECT_EQ(list.exitCode, alone.list.exitCode);
  EXPECT_EQ(list.out, alone.list.out);
  EXPECT_EQ(Fake().stderrBytes, alone.listErrors);
  Fake().files["WEXILCRC.TXT"].contents = alone.list.out;
  Fake().stderrBytes.clear();
  const Outcome verify = RunWith(processors, {});
  EXPECT_EQ(verify.exitCode, alone.verify.exitCode);
  EXPECT_EQ(verify.out, alone.verify.out);
  EXPECT_EQ(Fake().stderrBytes, alone.verifyErrors);
  Fake().files["WEXILCRC.TXT"].contents.clear();
}

// Memory that only the writer (the test's own thread) gets, as where the
// program's other threads hold all there is: a worker's file is then no
// file short of memory, since the writer alone can read it. The directory
// is held at its second batch until a worker was refused, so that workers
// surely tried files early.
TEST(Scan, AFileAWorkerFindsShortOfMemoryIsReadByTheWriterAlone) {
  const struct {
    const char* what;
    FakeDos::OpenMemory open;
  } cases[] = {
      {"the read block", FakeDos::OpenMemory::kNone},
      {"the open's bookkeeping, by its code", FakeDos::OpenMemory::kCode},
      {"the open's bookkeeping, by std::bad_alloc", FakeDos::OpenMemory::kThrow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    MakeDirectory(600);
    Fake().listBatchSize = 16;
    const Expected alone = RunAlone();
    ASSERT_EQ(alone.list.exitCode, 0);
    ASSERT_EQ(alone.listErrors.find("Speicher"), std::string::npos);

    std::mutex mutex;
    std::condition_variable refused;
    bool workerRefused = false;
    const std::thread::id writer = std::this_thread::get_id();
    Fake().openMemory = c.open;
    Fake().refuseAllocation = [&](size_t) {
      if (std::this_thread::get_id() == writer) return false;
      {
        const std::lock_guard lock(mutex);
        workerRefused = true;
      }
      refused.notify_all();
      return true;
    };
    Fake().beforeListBatch = [&](size_t batch) {
      if (batch != 1) return;
      std::unique_lock lock(mutex);
      refused.wait(lock, [&] { return workerRefused; });
      workerRefused = false;
    };
    ExpectAsAlone(alone, 8);
  }
}

// Memory for one read block at a time, beside some for the list of failed
// files: whichever thread holds the block, every file is read, by the
// writer alone once the workers are stopped. Without memory for any block,
// every file with contents is short of memory, and the run is as one
// thread makes it.
TEST(Scan, OnlyWhatOneThreadCannotReadIsShortOfMemory) {
  for (size_t blocks : {1u, 0u}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    ResetFakeDos();
    MakeDirectory(600);
    // Large enough to be split among readers, which get no blocks of their own.
    AddFakeFile("F1005.DAT", std::string(3 << 20, 'z'));
    const Expected unlimited = RunAlone();
    const size_t heap = blocks * kFileBlockSize + 16384;
    Fake().refuseAllocation = [heap](size_t bytes) { return Fake().outstandingBytes + bytes > heap; };
    const Expected alone = RunAlone();
    if (blocks > 0) {
      EXPECT_EQ(alone.list.out, unlimited.list.out);
      EXPECT_EQ(alone.listErrors, unlimited.listErrors);
    } else {
      EXPECT_NE(alone.listErrors.find("(zu wenig Speicher), nicht in der Liste: F1005.DAT"),
                std::string::npos);
    }
    for (unsigned processors : {2u, 8u}) {
      SCOPED_TRACE(processors);
      ExpectAsAlone(alone, processors);
    }
  }
}

}  // namespace

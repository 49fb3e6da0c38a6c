// SPDX-License-Identifier: MIT
// The Linux platform layer on real directories, files, pipes and terminals:
// listings, opens, reads and closes, leases and stops, attributes, the
// program's own path and the processors.
// What must not touch this process (its standard output, its user, its
// directory) runs in a forked child.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/msdos_fs.h>
#include <malloc.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "support/dos.h"
#include "support/dos_names.h"
#include "support/dos_search.h"
#include "support/linux/dos_linux.h"
#include "support/posix/dos_posix.h"
#include "test/test_util.h"

using namespace std::string_literals;

// Heap use of everything that goes through operator new, for the memory
// bound of a large directory. Other tests allocate on several threads.
// Where a test says so, only one thread gets memory, as where the others
// find the heap taken.
namespace {
std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};
std::atomic<bool> heapForOneThread{false};
std::atomic<std::thread::id> heapThread{};
}  // namespace

void* operator new(size_t size) {
  if (heapForOneThread.load() && std::this_thread::get_id() != heapThread.load()) throw std::bad_alloc();
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  const size_t live = liveBytes += malloc_usable_size(block);
  for (size_t peak = peakBytes; live > peak && !peakBytes.compare_exchange_weak(peak, live);) {
  }
  return block;
}

// g++ 12, seeing this inlined into a deque's release of a block the
// replacement new above took, takes free for the wrong release.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept {
  if (!block) return;
  liveBytes -= malloc_usable_size(block);
  std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void operator delete(void* block, size_t) noexcept { operator delete(block); }

// The platform allocates with nothrow new too; it must come from the same
// heap as the delete above (a sanitizer's own nothrow new would not).
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

std::string ReadThrough(const std::string& path) {
  DosFile file;
  if (const uint16_t status =
          DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kReadDenyWrite, file)) {
    ADD_FAILURE() << path << ": open gave " << status;
    return {};
  }
  std::string contents;
  char buffer[4096];
  size_t got = 0;
  while (DosRead(file, buffer, sizeof buffer, got) == 0 && got > 0) contents.append(buffer, got);
  EXPECT_EQ(DosClose(file), 0) << path;
  return contents;
}

std::vector<FoundFile> SearchAll(const std::string& mask, uint8_t attributes = 0x27) {
  std::vector<FoundFile> found;
  DosSearch search;
  for (uint16_t status = DosFindFirst(mask, attributes, search); status == 0; status = DosFindNext(search))
    found.push_back(search.found);
  return found;
}

std::map<std::string, FoundFile> ListByName(const std::string& directory) {
  DosDirListing entries;
  EXPECT_EQ(DosListDirectory(directory, DosListing::kDescribed, entries), 0);
  std::map<std::string, FoundFile> byName;
  for (FoundFile& entry : entries) byName[entry.realName] = entry;
  return byName;
}

bool SetModified(const std::string& path, time_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// In a child: gives up root for "nobody", so that permissions count.
bool DropRoot() {
  if (geteuid() != 0) return true;
  const passwd* nobody = getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;
  return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

TEST(PosixPlatform, ParseDosAttrib) {
  const std::string create8(8, '\x01');
  struct Case {
    const char* what;
    std::string value;
    bool valid;
    uint8_t attributes;
  };
  const Case cases[] = {
      {"hex text", "0x21\0"s, true, 0x21},
      {"hex text without its end", "0x20", true, 0x20},
      {"only the low six bits", "0x827\0"s, true, 0x27},
      {"hex text before version 3", "0x22\0\0\x03\0\0\0\x03\0\0\0\x01\0\0\0\x22\0\0\0"s, true, 0x22},
      {"version 5", "\0\0\x05\0\x05\0\0\0\x11\0\0\0\x26\0\0\0"s + create8, true, 0x26},
      {"version 4", "\0\0\x04\0\x04\0\0\0\x01\0\0\0\x23\0\0\0"s + create8 + create8, true, 0x23},
      {"version 3", "\0\0\x03\0\x03\0\0\0\x01\0\0\0\x24\0\0\0"s, true, 0x24},
      {"version 2", "\0\0\x02\0\x02\0\0\0\x00\0\0\0\x25\0\0\0"s, true, 0x25},
      {"version 1", "\0\0\x01\0\x01\0\0\0\x21\0\0\0"s, true, 0x21},
      {"attributes marked invalid", "\0\0\x05\0\x05\0\0\0\x10\0\0\0\x26\0\0\0"s + create8, false, 0},
      {"switch differs from version", "\0\0\x05\0\x04\0\0\0\x01\0\0\0\x26\0\0\0"s, false, 0},
      {"unknown version", "\0\0\x06\0\x06\0\0\0\x01\0\0\0\x26\0\0\0"s, false, 0},
      {"cut short", "\0\0\x05\0\x05\0\0\0\x01\0\0\0\x26\0"s, false, 0},
      {"empty", "", false, 0},
      {"only the end of an empty text", "\0"s, false, 0},
      {"not hex", "garbage\0"s, false, 0},
      {"no digits", "0x\0"s, false, 0},
      {"too many digits", "0x123456789\0"s, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t attributes = 0;
    ASSERT_EQ(ParseDosAttrib(c.value, attributes), c.valid);
    if (c.valid) {
      EXPECT_EQ(attributes, c.attributes);
    }
  }
}

TEST(PosixPlatform, OwnExecutableAndProcessors) {
  std::string path;
  ASSERT_EQ(DosOwnExecutable(path), 0);
  EXPECT_TRUE(path.ends_with("/wexil_platform_tests")) << path;
  DosFile file;
  ASSERT_EQ(DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kRead, file), 0);
  uint64_t size = 0;
  EXPECT_EQ(DosFileSize(file, size), 0);
  EXPECT_GT(size, 0u);
  EXPECT_EQ(DosClose(file), 0);

  EXPECT_GE(DosProcessorCount(), 1u);
  // Restricted to one processor, the process may use one.
  EXPECT_EQ(RunInChild([] {
              cpu_set_t set;
              if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
              int first = 0;
              while (!CPU_ISSET(first, &set)) ++first;
              CPU_ZERO(&set);
              CPU_SET(first, &set);
              if (sched_setaffinity(0, sizeof set, &set) != 0) return 2;
              return DosProcessorCount() == 1 ? 0 : 3;
            }),
            0);
}

TEST(PosixDirectory, NamesOfEveryKindAreFoundPresentedAndOpened) {
  ScopedTempDir dir;
  // A directory part of more than 100 characters.
  const std::string deep = dir.path + "/" + std::string(100, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  const std::string longName = "a long file name.txt";
  const std::vector<std::string> names = {
      "readme.txt",
      "README.TXT",
      "Readme.Txt",
      longName,
      ShortAlias(longName),
      ".bashrc",
      ".hidden.txt",
      "with blank",
      " leading",
      "trailing ",
      "\xC3\xBC"
      "ber.txt",
      "\xE6\x97\xA5\xE6\x9C\xAC.txt",
      "two.dots.txt",
      "thirteenchars",
      "back\\slash.txt",
      "a:colon.txt",
      "NOEXT",
      "x",
      "\x01"
      "control",
      std::string(251, 'L') + ".txt",
      "12345678.123",
      "WEXIL",
  };
  for (const std::string& name : names) ASSERT_TRUE(WriteTestFile(deep + "/" + name, name)) << name;
  ASSERT_EQ(symlink("x", (deep + "/link.txt").c_str()), 0);

  std::map<std::string, std::string> expected;  // real name -> presented name
  for (const std::string& name : names) expected[name] = IsShortName(name) ? name : ShortAlias(name);
  expected[longName] =
      ShortAlias(longName, AliasNumber(longName) % 9 + 1);  // its own is taken by a real name
  expected["link.txt"] = "link.txt";

  const std::vector<FoundFile> found = SearchAll(deep + "/*.*");
  ASSERT_EQ(found.size(), expected.size());
  std::set<std::string> presented;
  for (size_t i = 0; i < found.size(); ++i) {
    const FoundFile& f = found[i];
    SCOPED_TRACE(f.realName);
    const std::string& real = f.realName;
    const std::string path = deep + "/" + real;
    ASSERT_TRUE(expected.count(real));
    EXPECT_EQ(f.name, expected[real]);
    EXPECT_TRUE(IsShortName(f.name));
    EXPECT_TRUE(presented.insert(f.name).second) << "presented twice";
    if (i > 0) {
      EXPECT_LT(found[i - 1].name, f.name) << "sorted by presented name";
    }
    EXPECT_EQ(ReadThrough(path), real == "link.txt" ? "x" : real);
    // A name whose entry says it is a regular file is left to its open,
    // with the file's own inode; a link is followed and described.
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(f.info.identity, info.st_ino);
    EXPECT_EQ(f.info.undescribed, real != "link.txt");
    if (!f.info.undescribed) {
      EXPECT_EQ(f.info.size, 1u);
    }
  }

  // '\' separates as '/' does; a colon is part of a name.
  std::vector<std::string> txt;
  for (const FoundFile& f : SearchAll(DosNativePath(deep + "\\*.TXT"))) txt.push_back(f.name);
  std::vector<std::string> expectedTxt;
  for (const auto& [real, name] : expected)
    if (NameMatchesMask(name, "*.TXT") || NameMatchesMask(real, "*.TXT")) expectedTxt.push_back(name);
  std::sort(expectedTxt.begin(), expectedTxt.end());
  EXPECT_EQ(txt, expectedTxt);
  const std::vector<FoundFile> colon = SearchAll(deep + "/a:*");
  ASSERT_EQ(colon.size(), 1u);
  EXPECT_EQ(colon[0].realName, "a:colon.txt");
}

TEST(PosixDirectory, OnlyRegularFilesAreListed) {
  ScopedTempDir dir;
  const std::string d = dir.path + "/";
  ASSERT_TRUE(WriteTestFile(d + "regular.txt", "data"));
  ASSERT_EQ(symlink("regular.txt", (d + "to-file").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((d + "directory").c_str(), 0755), 0);
  ASSERT_EQ(symlink("directory", (d + "to-directory").c_str()), 0);
  ASSERT_EQ(symlink("missing", (d + "broken").c_str()), 0);
  ASSERT_EQ(symlink("loop", (d + "loop").c_str()), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = d + "socket";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A device node only where this process may make one.
  const bool device = mknod((d + "device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;

  const std::map<std::string, FoundFile> listed = ListByName(dir.path);
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed.count("regular.txt"));
  EXPECT_TRUE(listed.count("to-file"));
  EXPECT_EQ(SearchAll(d + "*").size(), 2u);

  EXPECT_FALSE(listed.at("regular.txt").info.link);
  EXPECT_TRUE(listed.at("to-file").info.link) << "the open is to follow it";

  // None of them opens, and none blocks: a directory is denied, as on DOS;
  // what is no file at all counts as a file swapped for another, and so does
  // a link where the open is not to follow one. By path and through the
  // directory held open alike.
  struct Open {
    std::string name;
    uint16_t followed;  // DosLink::kFollow
    uint16_t refused;   // DosLink::kRefuse
  };
  std::vector<Open> opens = {{"fifo", 32, 32},      {"directory", 5, 5}, {"to-directory", 5, 32},
                             {"socket", 32, 32},    {"broken", 2, 32},   {"loop", 3, 32},
                             {"regular.txt", 0, 0}, {"to-file", 0, 32}};
  if (device) opens.push_back({"device", 32, 32});
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(dir.path, held), 0);
  for (const Open& open : opens)
    for (const DosLink link : {DosLink::kFollow, DosLink::kRefuse}) {
      SCOPED_TRACE(open.name + (link == DosLink::kFollow ? ", followed" : ", refused"));
      const uint16_t status = link == DosLink::kFollow ? open.followed : open.refused;
      DosFile byPath, byName;
      EXPECT_EQ(DosOpen(kDosCurrentDirectory, d + open.name, link, DosOpenMode::kRead, byPath), status);
      EXPECT_EQ(DosOpen(held, open.name, link, DosOpenMode::kReadDenyWrite, byName), status);
      DosFileStamp stamp;
      EXPECT_EQ(DosStampFile(held, open.name, link, stamp), status) << "the stamp looks as the open does";
      if (status != 0) continue;
      for (const DosFile file : {byPath, byName}) {
        char bytes[8];
        size_t got = 0;
        EXPECT_EQ(DosRead(file, bytes, sizeof bytes, got), 0);
        EXPECT_EQ(std::string(bytes, got), "data");
        EXPECT_EQ(DosClose(file), 0);
      }
    }
  close(listener);
}

TEST(PosixDirectory, AFifoOrDirectoryNamedLikeTheListIsNoList) {
  ScopedTempDir dir;
  const std::string fifoDir = dir.path + "/fifo", directoryDir = dir.path + "/dir",
                    linkDir = dir.path + "/link";
  for (const std::string& d : {fifoDir, directoryDir, linkDir}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo((fifoDir + "/WEXILCRC.TXT").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((directoryDir + "/WEXILCRC.TXT").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../fifo/WEXILCRC.TXT", (linkDir + "/WEXILCRC.TXT").c_str()), 0);
  for (const std::string& d : {fifoDir, directoryDir, linkDir}) {
    SCOPED_TRACE(d);
    DosFile file;
    EXPECT_EQ(DosOpen(kDosCurrentDirectory, d + "/WEXILCRC.TXT", DosLink::kFollow, DosOpenMode::kRead, file),
              d == directoryDir ? kDosAccessDenied : kDosSharingViolation);
    DosDirListing entries;
    EXPECT_EQ(DosListDirectory(d, DosListing::kDescribed, entries), 0);
    EXPECT_TRUE(entries.empty());
  }
  // With a writer waiting on the FIFO, still no open and no read.
  EXPECT_EQ(RunInChild([&] {
              const int writer = open((fifoDir + "/WEXILCRC.TXT").c_str(), O_RDWR | O_NONBLOCK);
              if (writer < 0 || write(writer, "x", 1) != 1) return 1;
              DosFile file;
              const uint16_t status = DosOpen(kDosCurrentDirectory, fifoDir + "/WEXILCRC.TXT",
                                              DosLink::kFollow, DosOpenMode::kRead, file);
              return status == kDosSharingViolation ? 0 : 2;
            }),
            0);
}

// Without /proc a file could be opened only by its name again, which may
// lead elsewhere by then: nothing is opened, and the file counts as changed.
TEST(PosixDirectory, WithoutProcNothingIsOpened) {
  ScopedTempDir dir;
  const std::string list = dir.path + "/WEXILCRC.TXT", fifo = dir.path + "/FIFO";
  ASSERT_TRUE(WriteTestFile(list, "list"));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  constexpr int kNoNamespace = 77;
  const int result = RunInChild([&] {
    // In a mount namespace of its own, private first so that nothing
    // reaches the system's mounts.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0 || access("/proc/self/fd", F_OK) == 0)
      return kNoNamespace;
    DosFile file;
    if (DosOpen(kDosCurrentDirectory, list, DosLink::kFollow, DosOpenMode::kRead, file) !=
        kDosSharingViolation)
      return 1;
    return DosOpen(kDosCurrentDirectory, fifo, DosLink::kFollow, DosOpenMode::kRead, file) ==
                   kDosSharingViolation
               ? 0
               : 4;
  });
  if (result == kNoNamespace) GTEST_SKIP() << "no mount namespace may be made here";
  EXPECT_EQ(result, 0);
}

TEST(PosixDirectory, AttributesFromPermissionsAndTheName) {
  ScopedTempDir dir;
  struct Case {
    const char* name;
    mode_t mode;
    uint8_t attributes;
  };
  const Case cases[] = {
      {"plain.txt", 0644, 0x20},      {"readonly.txt", 0444, 0x21},
      {"group-writable", 0464, 0x21},  // the owner's permission counts
      {".hidden", 0600, 0x22},        {".hidden-readonly", 0400, 0x23},
  };
  for (const Case& c : cases) {
    const std::string path = dir.path + "/" + c.name;
    ASSERT_TRUE(WriteTestFile(path, "x"));
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
  }
  const std::map<std::string, FoundFile> listed = ListByName(dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(listed.count(c.name));
    EXPECT_EQ(listed.at(c.name).info.attributes, c.attributes);
    EXPECT_EQ(listed.at(c.name).shortName, "");
  }
  // Hidden files only when the attribute mask admits them.
  EXPECT_EQ(SearchAll(dir.path + "/*.*", 0x21).size(), 3u);
  EXPECT_EQ(SearchAll(dir.path + "/*.*", 0x27).size(), 5u);
}

TEST(PosixDirectory, AttributesFromSambasExtendedAttribute) {
  ScopedTempDir dir;
  const std::string probe = dir.path + "/probe";
  ASSERT_TRUE(WriteTestFile(probe, "x"));
  if (setxattr(probe.c_str(), "user.DOSATTRIB", "0x20", 4, 0) != 0)
    GTEST_SKIP() << "this file system keeps no user extended attributes (" << std::strerror(errno) << ")";
  struct Case {
    const char* name;
    mode_t mode;
    std::string value;
    uint8_t attributes;
  };
  const Case cases[] = {
      {"text.txt", 0644, "0x27\0"s, 0x27},
      {"binary.txt", 0644, "\0\0\x05\0\x05\0\0\0\x11\0\0\0\x04\0\0\0"s + std::string(8, '\0'), 0x04},
      {"wins-over-mode.txt", 0444, "0x20\0"s, 0x20},
      {".dot-not-hidden", 0644, "0x0\0"s, 0x00},
      {"unreadable-value.txt", 0444, "garbage"s, 0x21},  // the rule of permissions
  };
  for (const Case& c : cases) {
    const std::string path = dir.path + "/" + c.name;
    ASSERT_TRUE(WriteTestFile(path, "x"));
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", c.value.data(), c.value.size(), 0), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
  }
  const std::map<std::string, FoundFile> listed = ListByName(dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(listed.count(c.name));
    EXPECT_EQ(listed.at(c.name).info.attributes, c.attributes);
  }
  // A system file is found only when the mask admits system files.
  const auto names = [](const std::vector<FoundFile>& found) {
    std::set<std::string> set;
    for (const FoundFile& f : found) set.insert(f.realName);
    return set;
  };
  EXPECT_FALSE(names(SearchAll(dir.path + "/*.*", 0x21)).count("binary.txt"));
  EXPECT_TRUE(names(SearchAll(dir.path + "/*.*", 0x27)).count("binary.txt"));
}

// A file system without extended attributes is asked no more, but the
// others still are: links to one come somewhere among the names read.
TEST(PosixDirectory, AFileSystemWithoutAttributesLeavesTheOthersAsked) {
  ScopedTempDir dir;
  const std::string probe = dir.path + "/probe";
  ASSERT_TRUE(WriteTestFile(probe, "x"));
  char value[16];
  if (setxattr(probe.c_str(), "user.DOSATTRIB", "0x20", 4, 0) != 0 ||
      getxattr("/proc/self/status", "user.DOSATTRIB", value, sizeof value) >= 0 || errno != ENOTSUP)
    GTEST_SKIP() << "needs user extended attributes here and none on /proc";
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(symlink("/proc/self/status", (dir.path + "/proc" + std::to_string(i)).c_str()), 0);
  for (int i = 0; i < 200; ++i) {
    const std::string path = dir.path + "/samba" + std::to_string(i);
    ASSERT_TRUE(WriteTestFile(path, "x"));
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", "0x21", 4, 0), 0);
  }
  const std::map<std::string, FoundFile> listed = ListByName(dir.path);
  ASSERT_TRUE(listed.count("proc0"));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(listed.at("samba" + std::to_string(i)).info.attributes, 0x21) << i;
}

TEST(PosixDirectory, AttributesOnAVfatMount) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a vfat image needs root";
  ScopedTempDir dir;
  const std::string image = dir.path + "/fat.img", mountPoint = dir.path + "/mnt";
  ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
  if (std::system(("truncate -s 4M " + image + " && mkfs.vfat " + image + " >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "mkfs.vfat is not installed";
  if (std::system(("mount -t vfat -o loop " + image + " " + mountPoint + " >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "vfat cannot be mounted here";
  struct Unmount {
    std::string path;
    ~Unmount() { [[maybe_unused]] const int ignored = std::system(("umount " + path).c_str()); }
  } unmount{mountPoint};
  struct Case {
    const char* name;
    uint32_t set;
  };
  const Case cases[] = {{"PLAIN.TXT", 0x20}, {"RDONLY.TXT", 0x21}, {"HIDSYS.TXT", 0x06}, {".dotfile", 0x00}};
  for (const Case& c : cases) {
    const std::string path = mountPoint + "/" + c.name;
    ASSERT_TRUE(WriteTestFile(path, "x"));
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    uint32_t attributes = c.set;
    EXPECT_EQ(ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes), 0);
    close(fd);
  }
  const std::map<std::string, FoundFile> listed = ListByName(mountPoint);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(listed.count(c.name));
    EXPECT_EQ(listed.at(c.name).info.attributes, c.set);  // the dot hides nothing here
  }
}

TEST(PosixDirectory, DatesAreLocalAndClamped) {
  ScopedTempDir dir;
  struct Case {
    const char* name;
    time_t seconds;
    long nanoseconds;
    uint32_t packed;
  };
  const Case cases[] = {
      {"ordinary", LocalTime(2001, 2, 3, 4, 5, 59), 999'999'999, PackDosDateTime(2001, 2, 3, 4, 5, 58)},
      {"epoch", 0, 0, PackDosDateTime(1980, 1, 1, 0, 0, 0)},
      {"future", LocalTime(2200, 6, 1, 12, 0, 0), 0, PackDosDateTime(2107, 12, 31, 23, 59, 58)},
  };
  for (const Case& c : cases) {
    const std::string path = dir.path + "/" + c.name;
    ASSERT_TRUE(WriteTestFile(path, "x"));
    ASSERT_TRUE(SetModified(path, c.seconds, c.nanoseconds));
  }
  const std::map<std::string, FoundFile> listed = ListByName(dir.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(listed.count(c.name));
    EXPECT_EQ(listed.at(c.name).info.packedDateTime, c.packed);
    EXPECT_EQ(listed.at(c.name).info.size, 1u);
  }
}

TEST(PosixDirectory, MissingOrUnreadableDirectories) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.path + "/file", "x"));
  struct Case {
    std::string directory;
    uint16_t status;
  };
  const Case cases[] = {
      {dir.path + "/missing", 3},
      {dir.path + "/missing/deeper/", 3},
      {dir.path + "/file", 3},  // not a directory
      {dir.path + "/" + std::string(300, 'n'), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    DosDirListing entries;
    EXPECT_EQ(DosListDirectory(c.directory, DosListing::kDescribed, entries), c.status);
    DosSearch search;
    EXPECT_EQ(DosFindFirst(c.directory + "/*.*", 0x27, search), c.status);
  }
}

TEST(PosixDirectory, PermissionsDenyWithCode5) {
  ScopedTempDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // "nobody" must get this far
  const std::string open = dir.path + "/public.txt", secret = dir.path + "/secret.txt";
  const std::string locked = dir.path + "/locked", noSearch = dir.path + "/nosearch";
  ASSERT_TRUE(WriteTestFile(open, "x"));
  ASSERT_TRUE(WriteTestFile(secret, "x"));
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  ASSERT_TRUE(WriteTestFile(locked + "/inside.txt", "x"));
  ASSERT_EQ(mkdir(noSearch.c_str(), 0755), 0);
  ASSERT_TRUE(WriteTestFile(noSearch + "/inside.txt", "x"));
  ASSERT_EQ(chmod(noSearch.c_str(), 0644), 0);
  if (geteuid() != 0) {
    // Without root the owner's own permissions must deny.
    ASSERT_EQ(chmod(secret.c_str(), 0000), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0000), 0);
  }
  const int result = RunInChild([&] {
    if (!DropRoot()) return 1;
    DosFile file;
    // The permissions are what denies.
    if (DosOpen(kDosCurrentDirectory, open, DosLink::kFollow, DosOpenMode::kRead, file) != 0) return 2;
    DosClose(file);
    if (DosOpen(kDosCurrentDirectory, secret, DosLink::kFollow, DosOpenMode::kReadDenyWrite, file) != 5)
      return 3;
    const std::string inside = noSearch + "/inside.txt";
    if (DosOpen(kDosCurrentDirectory, inside, DosLink::kFollow, DosOpenMode::kRead, file) != 5) return 4;
    DosDirListing entries;
    if (DosListDirectory(locked, DosListing::kDescribed, entries) != 5) return 5;
    DosSearch search;
    if (DosFindFirst(locked + "/*.*", 0x27, search) != 5) return 6;
    // The unreadable file is still listed: only its open fails.
    if (DosFindFirst(dir.path + "/*.TXT", 0x27, search) != 0 || DosFindNext(search) != 0) return 7;
    return 0;
  });
  chmod(secret.c_str(), 0600);
  chmod(locked.c_str(), 0700);
  chmod(noSearch.c_str(), 0755);
  EXPECT_EQ(result, 0);
}

TEST(PosixFile, OpenStatuses) {
  ScopedTempDir dir;
  const std::string file = dir.path + "/file.txt";
  ASSERT_TRUE(WriteTestFile(file, "x"));
  struct Case {
    std::string path;
    uint16_t status;
  };
  // The contract checks a missing file and a directory; these are POSIX's own.
  const Case cases[] = {
      {dir.path + "/missing/file.txt", 2},  // as POSIX says it
      {file + "/inside", 3},
      {dir.path + "/" + std::string(300, 'n'), 3},
      {"", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DosFile handle;
    EXPECT_EQ(DosOpen(kDosCurrentDirectory, c.path, DosLink::kFollow, DosOpenMode::kReadDenyWrite, handle),
              c.status);
  }
  // No descriptor left: too many open files.
  EXPECT_EQ(RunInChild([&] {
              const rlimit limit{16, 16};
              if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
              for (int i = 0; i < 64; ++i) {
                DosFile handle;
                const uint16_t status =
                    DosOpen(kDosCurrentDirectory, file, DosLink::kFollow, DosOpenMode::kRead, handle);
                if (status) return status == 4 ? 0 : 2;
              }
              return 3;
            }),
            0);
}

// Without a lease (a list's open, or a file whose owner the program is not),
// a writer is found at the close by what it changed.
TEST(PosixFile, AChangeWhileOpenWithoutALeaseGivesSharingViolation) {
  ScopedTempDir dir;
  const std::string path = dir.path + "/busy.txt";
  const auto reset = [&] {
    ASSERT_TRUE(WriteTestFile(path, "abc"));
    ASSERT_TRUE(SetModified(path, 1'000'000'000));
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    uint16_t status;
  };
  const Case cases[] = {
      {"untouched", [] {}, 0},
      {"grown", [&] { std::ofstream(path, std::ios::app) << "def"; }, 32},
      {"rewritten in place", [&] { ASSERT_TRUE(SetModified(path, 1'000'000'002)); }, 32},
      {"cut", [&] { ASSERT_EQ(truncate(path.c_str(), 1), 0); }, 32},
      {"changed mode",
       [&] {
         usleep(20'000);  // so that even a coarse clock shows the change time move
         ASSERT_EQ(chmod(path.c_str(), 0400), 0);
       },
       32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    DosFile file;
    ASSERT_EQ(DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kRead, file), 0);
    c.change();
    char buffer[16];
    size_t got = 0;
    bool atEnd = false;
    while (DosEndOfFile(file, atEnd) == 0 && !atEnd && DosRead(file, buffer, 2, got) == 0 && got > 0) {
    }
    EXPECT_TRUE(atEnd || got == 0);  // the end is where the file ended at the open
    EXPECT_EQ(DosClose(file), c.status);
    chmod(path.c_str(), 0644);
  }
}

// True where this process may take a read lease on a file of `dir`.
bool LeasesWork(const std::string& dir) {
  const std::string path = dir + "/lease-probe";
  if (!WriteTestFile(path, "x")) return false;
  const int fd = open(path.c_str(), O_RDONLY);
  const bool held = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (fd >= 0) close(fd);
  unlink(path.c_str());
  return held;
}

// Reads 100 bytes at a time until the reads stop. Returns the bytes read.
size_t ReadUntilStopped(DosFile file) {
  size_t total = 0;
  char block[100];
  for (size_t got = 1; got > 0; total += got)
    if (DosRead(file, block, sizeof block, got) != 0) return total;
  return total;
}

// Waits until this process has heard of a lease break since LeaseBreaks()
// was `before`; false after a minute without.
bool WaitForLeaseBreak(uint64_t before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (LeaseBreaks() == before) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(PosixFile, AReadLeaseDeniesWriters) {
  ScopedTempDir dir;
  if (!LeasesWork(dir.path)) GTEST_SKIP() << "no read leases on this file system";
  const std::string path = dir.path + "/held.bin";
  constexpr size_t kSize = 100'000;
  ASSERT_TRUE(WriteTestFile(path, std::string(kSize, 'h')));

  SCOPED_TRACE("a writer present at the open");
  {
    const int writer = open(path.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    DosFile file;
    EXPECT_EQ(DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kReadDenyWrite, file), 32);
    // Compatibility mode shares with writers, as on DOS.
    ASSERT_EQ(DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kRead, file), 0);
    EXPECT_EQ(DosClose(file), 0);
    close(writer);
  }

  SCOPED_TRACE("a writer that does not wait is refused while the lease is held");
  {
    DosFile file;
    ASSERT_EQ(DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kReadDenyWrite, file), 0);
    char block[1000];
    size_t got = 0;
    ASSERT_EQ(DosRead(file, block, sizeof block, got), 0);
    EXPECT_EQ(got, sizeof block);
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(writer, -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    // Its try broke the lease, and the break's signal came to this thread
    // on the way back from the open: the reads stop at once and the close
    // tells.
    EXPECT_EQ(ReadUntilStopped(file), 0u);
    EXPECT_EQ(DosClose(file), 32);
    const int after = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(after, 0) << "the lease is gone with the close";
    close(after);
  }

  SCOPED_TRACE("a writer that waits gets the file as soon as the next read sees the break");
  {
    const uint64_t breaks = LeaseBreaks();
    DosFile file;
    ASSERT_EQ(DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kReadDenyWrite, file), 0);
    std::promise<void> writerOpened;
    std::thread writer([&] {
      const int fd = open(path.c_str(), O_WRONLY);
      writerOpened.set_value();
      if (fd >= 0) close(fd);
    });
    EXPECT_TRUE(WaitForLeaseBreak(breaks)) << "the writer's open broke the lease";
    EXPECT_EQ(ReadUntilStopped(file), 0u);
    // The file is still open here: the lease was given back at the read.
    EXPECT_EQ(writerOpened.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(DosClose(file), 32);
    writer.join();
  }

  SCOPED_TRACE("no writer");
  {
    DosFile file;
    ASSERT_EQ(DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kReadDenyWrite, file), 0);
    std::string block(kSize, '\0');
    size_t got = 0;
    ASSERT_EQ(DosRead(file, block.data(), kSize, got), 0);
    EXPECT_EQ(got, kSize);
    EXPECT_EQ(DosClose(file), 0);
  }
}

TEST(PosixFile, ALeaseBreakGetsThroughAMaskTheParentLeft) {
  ScopedTempDir dir;
  if (!LeasesWork(dir.path)) GTEST_SKIP() << "no read leases on this file system";
  const std::string path = dir.path + "/held.bin";
  ASSERT_TRUE(WriteTestFile(path, std::string(100'000, 'h')));
  EXPECT_EQ(
      RunInChild([&] {
        sigset_t io;
        sigemptyset(&io);
        sigaddset(&io, SIGIO);
        if (pthread_sigmask(SIG_BLOCK, &io, nullptr) != 0) return 1;
        DosStartup();
        DosFile file;
        if (DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kReadDenyWrite, file) != 0)
          return 2;
        // The writer's try breaks the lease; the reads must hear of it.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0 || errno != EWOULDBLOCK) return 3;
        if (ReadUntilStopped(file) != 0) return 4;
        return DosClose(file) == 32 ? 0 : 5;
      }),
      0);
}

// How many leases the process holds: its descriptors' "lock:" lines in
// /proc/PID/fdinfo. (/proc/locks, read while other processes take and give
// back leases, may show a line twice or not at all.)
int LeasesOf(pid_t pid) {
  const std::string process = "/proc/" + std::to_string(pid);
  DIR* descriptors = opendir((process + "/fd").c_str());
  int count = 0;
  for (dirent* entry; descriptors && (entry = readdir(descriptors));) {
    std::ifstream info(process + "/fdinfo/" + entry->d_name);
    for (std::string line; std::getline(info, line);)
      if (line.starts_with("lock:") && line.find(" LEASE ") != std::string::npos) ++count;
  }
  if (descriptors) closedir(descriptors);
  return count;
}

// A child that runs `body` in a process group of its own, whose stops are
// then never discarded as an orphaned group's are. The child writes a byte
// when it is ready, and waits for one from the test where `body` says.
struct StoppableChild {
  explicit StoppableChild(const std::function<int(int ready, int go)>& body) {
    int toTest[2], toChild[2];
    if (pipe(toTest) != 0 || pipe(toChild) != 0) return;
    std::fflush(nullptr);
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      close(toTest[0]);
      close(toChild[1]);
      int code = 125;
      try {
        code = body(toTest[1], toChild[0]);
      } catch (...) {
      }
      _exit(code);
    }
    if (pid > 0) setpgid(pid, pid);
    close(toTest[1]);
    close(toChild[0]);
    fromChild = toTest[0];
    toChildEnd = toChild[1];
  }
  ~StoppableChild() {
    if (fromChild >= 0) close(fromChild);
    if (toChildEnd >= 0) close(toChildEnd);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool Ready() {
    char byte = 0;
    return read(fromChild, &byte, 1) == 1;
  }
  void Go() const { (void)!write(toChildEnd, "g", 1); }
  // Sends the signal and waits for what it brings: a stop, or the go on.
  bool Stop(int signal) {
    int status = 0;
    return kill(pid, signal) == 0 && waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status) &&
           WSTOPSIG(status) == signal;
  }
  bool Continue() {
    int status = 0;
    return kill(pid, SIGCONT) == 0 && waitpid(pid, &status, WCONTINUED) == pid && WIFCONTINUED(status);
  }
  int Exit() {
    int status = 0;
    const bool ended = waitpid(pid, &status, 0) == pid;
    pid = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid = -1;
  int fromChild = -1;
  int toChildEnd = -1;
};

bool WaitForByte(int fd) {
  char byte = 0;
  while (read(fd, &byte, 1) < 0)
    if (errno != EINTR) return false;
  return true;
}

// Two files leased, one by a thread gone since: the stop gives back both
// leases before the process stops, so a writer gets in at once; once the
// process carries on, the files are read no further and their closes ask
// for a fresh read, which finds the writer gone.
TEST(PosixFile, AStopGivesBackEveryLeaseAndAsksForTheFilesAgain) {
  ScopedTempDir dir;
  if (!LeasesWork(dir.path)) GTEST_SKIP() << "no read leases on this file system";
  const std::string first = dir.path + "/first.bin";
  const std::string second = dir.path + "/second.bin";
  ASSERT_TRUE(WriteTestFile(first, std::string(100'000, '1')));
  ASSERT_TRUE(WriteTestFile(second, std::string(100'000, '2')));
  for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(signal));
    StoppableChild child([&](int ready, int go) {
      DosStartup();
      DosFile one, two;
      uint16_t opened = 0;
      const auto openLeased = [](const std::string& path, DosFile& file) {
        return DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kReadDenyWrite, file);
      };
      std::thread([&] { opened = openLeased(second, two); }).join();
      if (opened || openLeased(first, one)) return 1;
      if (write(ready, "r", 1) != 1 || !WaitForByte(go)) return 2;
      char block[1000];
      size_t got = 1;
      if (DosRead(one, block, sizeof block, got) != 0 || got != 0) return 3;
      if (DosClose(one) != kStatusReadAgain || DosClose(two) != kStatusReadAgain) return 4;
      DosFile again;
      if (openLeased(first, again) != 0) return 5;
      if (DosRead(again, block, sizeof block, got) != 0 || got != sizeof block) return 6;
      return DosClose(again) == 0 ? 0 : 7;
    });
    ASSERT_TRUE(child.Ready());
    EXPECT_EQ(LeasesOf(child.pid), 2);
    ASSERT_TRUE(child.Stop(signal));
    EXPECT_EQ(LeasesOf(child.pid), 0);
    const int writer = open(first.c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(writer, 0) << std::strerror(errno);
    if (writer >= 0) close(writer);
    ASSERT_TRUE(child.Continue());
    child.Go();
    EXPECT_EQ(child.Exit(), 0);
  }
}

// Threads that take and give back leases all the time: however a stop
// falls among them, none of their leases is held while the process stands.
TEST(PosixFile, NoLeaseTakenAroundAStopOutlastsIt) {
  ScopedTempDir dir;
  if (!LeasesWork(dir.path)) GTEST_SKIP() << "no read leases on this file system";
  constexpr int kThreads = 4;
  for (int i = 0; i < kThreads; ++i) ASSERT_TRUE(WriteTestFile(dir.path + "/" + std::to_string(i), "leased"));
  StoppableChild child([&](int ready, int go) {
    DosStartup();
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, path = dir.path + "/" + std::to_string(i)] {
        while (!done) {
          DosFile file;
          if (DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kReadDenyWrite, file) != 0)
            continue;
          ++opened;
          char block[8];
          size_t got = 0;
          DosRead(file, block, sizeof block, got);
          DosClose(file);
        }
      });
    while (opened < kThreads) std::this_thread::yield();
    const bool told = write(ready, "r", 1) == 1;
    WaitForByte(go);
    done = true;
    for (std::thread& thread : threads) thread.join();
    return told ? 0 : 1;
  });
  ASSERT_TRUE(child.Ready());
  int heldWhileStopped = 0;
  for (int stop = 0; stop < 200; ++stop) {
    ASSERT_TRUE(child.Stop(SIGTSTP));
    heldWhileStopped += LeasesOf(child.pid);
    ASSERT_TRUE(child.Continue());
  }
  EXPECT_EQ(heldWhileStopped, 0);
  child.Go();
  EXPECT_EQ(child.Exit(), 0);
}

TEST(PosixFile, WithoutALeaseTheStampsStillFindAWriter) {
  // The file's owner is not the reader, who has no CAP_LEASE.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  ScopedTempDir dir;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  const std::string path = dir.path + "/shared.bin";
  ASSERT_TRUE(WriteTestFile(path, std::string(1000, 's')));
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(
      RunInChild([&] {
        if (!DropRoot()) return 1;
        DosFile file;
        if (DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kReadDenyWrite, file) != 0)
          return 2;
        // No lease, so the writer is not kept out ...
        const int writer = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK);
        if (writer < 0) return 3;
        const bool wrote = write(writer, "more", 4) == 4;
        close(writer);
        if (!wrote) return 4;
        char block[2000];
        size_t got = 0;
        if (DosRead(file, block, sizeof block, got) != 0 || got < 1000) return 5;
        // ... but found at the close.
        return DosClose(file) == 32 ? 0 : 6;
      }),
      0);
}

TEST(PosixFile, TheDescriptionIsTheOpenFilesOwn) {
  ScopedTempDir dir;
  const std::string path = dir.path + "/described.txt";
  const std::string other = dir.path + "/other.txt";
  ASSERT_TRUE(WriteTestFile(path, "first"));
  ASSERT_TRUE(SetModified(path, 1'000'000'000, 500));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  DosFile file;
  ASSERT_EQ(DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kRead, file), 0);
  // Replaced by another file after the open: the description stays the
  // opened one's.
  ASSERT_TRUE(WriteTestFile(other, "second, longer"));
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  DosFileInfo info;
  ASSERT_EQ(DosDescribeFile(file, info), 0);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.identity, static_cast<uint64_t>(before.st_ino));
  EXPECT_EQ(info.modified, 1'000'000'000'000'000'500);
  EXPECT_EQ(info.packedDateTime, DosPackedDateTime(1'000'000'000));
  EXPECT_EQ(info.attributes, 0x21) << "read-only from the mode, and archive";
  EXPECT_EQ(DosClose(file), 32) << "unlinked while open, which changed it";
  // A listing tells the same of the same file.
  DosDirListing entries;
  ASSERT_EQ(DosListDirectory(dir.path, DosListing::kDescribed, entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].info.identity, info.identity) << "the file now there is the other one";
  EXPECT_EQ(entries[0].info.size, 14u);
}

TEST(PosixFile, FilesOpenAndCloseOnManyThreadsAtOnce) {
  ScopedTempDir dir;
  constexpr int kFiles = 64;
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(WriteTestFile(dir.path + "/" + std::to_string(i), std::to_string(i)));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const std::string name = std::to_string((t * 7 + round) % kFiles);
        DosFile file;
        char buffer[8];
        size_t got = 0;
        bool atEnd = false;
        if (DosOpen(kDosCurrentDirectory, dir.path + "/" + name, DosLink::kFollow,
                    DosOpenMode::kReadDenyWrite, file) != 0 ||
            DosRead(file, buffer, sizeof buffer, got) != 0 || std::string(buffer, got) != name ||
            DosEndOfFile(file, atEnd) != 0 || !atEnd || DosClose(file) != 0)
          ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

// The contract checks a grown file; a file renamed over another keeps
// nothing of it but the name.
TEST(PosixFile, StampsTellAReplacedFile) {
  ScopedTempDir dir;
  const std::string path = dir.path + "/stamped.txt", other = dir.path + "/other.txt";
  ASSERT_TRUE(WriteTestFile(path, "abcd"));
  DosFileStamp first, replaced;
  ASSERT_EQ(DosStampFile(kDosCurrentDirectory, path, DosLink::kFollow, first), 0);
  ASSERT_TRUE(WriteTestFile(other, "abcd"));
  ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
  ASSERT_EQ(DosStampFile(kDosCurrentDirectory, path, DosLink::kFollow, replaced), 0);
  EXPECT_NE(replaced.identity, first.identity);
  EXPECT_NE(replaced, first);
}

// What a name of a test directory is now: "file:" and its contents, "dir",
// "link:" and its target, "fifo", or "none".
std::string WhatIs(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return "none";
  if (S_ISDIR(info.st_mode)) return "dir";
  if (S_ISFIFO(info.st_mode)) return "fifo";
  if (S_ISLNK(info.st_mode)) {
    char target[PATH_MAX];
    const ssize_t got = readlink(path.c_str(), target, sizeof target);
    return "link:" + std::string(target, got > 0 ? static_cast<size_t>(got) : 0);
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return "file:" + contents.str();
}

DosDirectoryIdentity IdentityOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

DosDirectoryIdentity IdentityOf(const DosDirectory& directory) {
  DosDirectoryIdentity identity;
  EXPECT_EQ(DosIdentifyDirectory(directory, identity), 0);
  return identity;
}

TEST(PosixTree, DirectoriesAreHeldFromABase) {
  ScopedTempDir dir;
  const std::string base = dir.path + "/base";
  ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((base + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((base + "/sub/inner").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", (base + "/link").c_str()), 0);
  ASSERT_TRUE(WriteTestFile(base + "/file", "x"));
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(base, held), 0);
  struct Case {
    std::string directory;
    uint16_t status;
    std::string reached;  // for 0
  };
  const Case cases[] = {
      {"sub", 0, base + "/sub"},
      {"sub/inner", 0, base + "/sub/inner"},
      {"link/inner", 0, base + "/sub/inner"},  // a typed path follows links
      {"", 0, base},
      {".", 0, base},
      {"..", 0, dir.path},
      {dir.path, 0, dir.path},  // a full path is itself
      {"missing", 3, ""},
      {"file", 3, ""},
      {"file/deeper", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    DosDirectory reached;
    ASSERT_EQ(DosHoldDirectory("sub", reached, held), 0);  // what a failed hold lets go
    EXPECT_EQ(DosHoldDirectory(c.directory, reached, held), c.status);
    if (c.status == 0) {
      EXPECT_NE(reached.handle, held.handle) << "a base held once more is held apart";
      EXPECT_EQ(IdentityOf(reached), IdentityOf(c.reached));
    } else {
      EXPECT_EQ(reached.handle, -1);
    }
  }
  // The base is held, not its path: renamed, it still leads to its own.
  ASSERT_EQ(rename(base.c_str(), (dir.path + "/moved").c_str()), 0);
  ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((base + "/sub").c_str(), 0755), 0);
  DosDirectory sub;
  ASSERT_EQ(DosHoldDirectory("sub", sub, held), 0);
  EXPECT_EQ(IdentityOf(sub), IdentityOf(dir.path + "/moved/sub"));
  // A holder may hold from itself.
  ASSERT_EQ(DosHoldDirectory("inner", sub, sub), 0);
  EXPECT_EQ(IdentityOf(sub), IdentityOf(dir.path + "/moved/sub/inner"));
  // Without a base, a relative directory is the current directory's.
  EXPECT_EQ(RunInChild([&] {
              DosDirectory fromCurrent;
              if (chdir(dir.path.c_str()) != 0 || DosHoldDirectory("moved/sub", fromCurrent) != 0) return 1;
              return IdentityOf(fromCurrent) == IdentityOf(dir.path + "/moved/sub") ? 0 : 2;
            }),
            0);
}

TEST(PosixTree, ASubdirectoryIsHeldByItsOwnNameAlone) {
  ScopedTempDir dir;
  const std::string d = dir.path + "/";
  ASSERT_EQ(mkdir((d + "sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + "sub/inner").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((d + ".hidden").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", (d + "link").c_str()), 0);
  ASSERT_EQ(symlink(d.c_str(), (d + "absolute").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (d + "dangling").c_str()), 0);
  ASSERT_TRUE(WriteTestFile(d + "file", "x"));
  ASSERT_EQ(mkfifo((d + "fifo").c_str(), 0644), 0);
  DosDirectory parent;
  ASSERT_EQ(DosHoldDirectory(dir.path, parent), 0);
  struct Case {
    std::string name;
    uint16_t status;
  };
  const Case cases[] = {
      {"sub", 0},      {".hidden", 0},
      {"link", 3},     {"absolute", 3},
      {"dangling", 3}, {"file", 3},
      {"fifo", 3},     {"missing", 3},
      {"", 3},         {".", 3},
      {"..", 3},       {"sub/inner", 3},
      {"sub/", 3},     {std::string(300, 'n'), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DosDirectory held;
    ASSERT_EQ(DosHoldSubdirectory(parent, "sub", held), 0);  // what a failed hold lets go
    EXPECT_EQ(DosHoldSubdirectory(parent, c.name, held), c.status);
    if (c.status == 0) {
      EXPECT_EQ(IdentityOf(held), IdentityOf(d + c.name));
    } else {
      EXPECT_EQ(held.handle, -1);
    }
  }
  // Step by step, each held in place of its parent.
  DosDirectory step;
  ASSERT_EQ(DosHoldSubdirectory(parent, "sub", step), 0);
  ASSERT_EQ(DosHoldSubdirectory(step, "inner", step), 0);
  EXPECT_EQ(IdentityOf(step), IdentityOf(d + "sub/inner"));
  // From the current directory, the name is one of its own.
  EXPECT_EQ(RunInChild([&] {
              DosDirectory held;
              if (chdir(dir.path.c_str()) != 0 || DosHoldSubdirectory(kDosCurrentDirectory, "sub", held) != 0)
                return 1;
              if (!(IdentityOf(held) == IdentityOf(d + "sub"))) return 2;
              return DosHoldSubdirectory(kDosCurrentDirectory, "link", held) == 3 ? 0 : 3;
            }),
            0);
}

// A walk lists a directory, then holds what it listed: a subdirectory
// swapped for a link in between is refused, and a parent renamed or
// swapped leads on to its own subdirectories still.
TEST(PosixTree, ADirectorySwappedDuringTheWalkIsNotFollowed) {
  ScopedTempDir dir;
  const std::string parent = dir.path + "/parent", elsewhere = dir.path + "/elsewhere";
  for (const std::string& path : {parent, parent + "/d", elsewhere, elsewhere + "/d"})
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(parent, held), 0);
  std::vector<std::string> names;
  ASSERT_EQ(DosListSubdirectories(held, names), 0);
  ASSERT_EQ(names, std::vector<std::string>{"d"});
  const DosDirectoryIdentity original = IdentityOf(parent + "/d");

  ASSERT_EQ(rename((parent + "/d").c_str(), (parent + "/gone").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (parent + "/d").c_str()), 0);
  DosDirectory sub;
  EXPECT_EQ(DosHoldSubdirectory(held, "d", sub), 3);
  EXPECT_EQ(sub.handle, -1);

  // The parent itself swapped for a link to a tree that has a "d".
  ASSERT_EQ(unlink((parent + "/d").c_str()), 0);
  ASSERT_EQ(rename((parent + "/gone").c_str(), (parent + "/d").c_str()), 0);
  ASSERT_EQ(rename(parent.c_str(), (dir.path + "/moved").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), parent.c_str()), 0);
  ASSERT_EQ(DosHoldSubdirectory(held, "d", sub), 0);
  EXPECT_EQ(IdentityOf(sub), original);
  EXPECT_NE(IdentityOf(sub), IdentityOf(elsewhere + "/d"));
}

TEST(PosixTree, DirectoriesAreIdentifiedByDeviceAndInode) {
  ScopedTempDir dir;
  ASSERT_EQ(mkdir((dir.path + "/sub").c_str(), 0755), 0);
  DosDirectory parent, sub;
  ASSERT_EQ(DosHoldDirectory(dir.path, parent), 0);
  ASSERT_EQ(DosHoldSubdirectory(parent, "sub", sub), 0);
  EXPECT_EQ(IdentityOf(parent), IdentityOf(dir.path));
  EXPECT_EQ(IdentityOf(sub), IdentityOf(dir.path + "/sub"));
  EXPECT_NE(IdentityOf(sub), IdentityOf(parent));
  // /proc lies on a file system of its own.
  DosDirectory proc;
  ASSERT_EQ(DosHoldDirectory("/proc", proc), 0);
  EXPECT_NE(IdentityOf(proc).volume, IdentityOf(parent).volume);
  EXPECT_EQ(RunInChild([&] {
              if (chdir((dir.path + "/sub").c_str()) != 0) return 1;
              return IdentityOf(kDosCurrentDirectory) == IdentityOf(dir.path + "/sub") ? 0 : 2;
            }),
            0);
}

TEST(PosixTree, SubdirectoriesAreListedInTheDirectorysOrder) {
  ScopedTempDir dir;
  const std::string d = dir.path + "/";
  // Enough for several reads of the directory.
  std::set<std::string> directories = {".hidden", "with blank",
                                       "\xC3\xBC"
                                       "ber",
                                       std::string(255, 'L')};
  for (int i = 0; i < 2000; ++i) directories.insert("directory number " + std::to_string(i));
  for (const std::string& name : directories) ASSERT_EQ(mkdir((d + name).c_str(), 0755), 0) << name;
  ASSERT_EQ(mkdir((d + "with blank/deeper").c_str(), 0755), 0);
  ASSERT_EQ(symlink("with blank", (d + "link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (d + "dangling").c_str()), 0);
  ASSERT_TRUE(WriteTestFile(d + "file", "x"));
  ASSERT_EQ(mkfifo((d + "fifo").c_str(), 0644), 0);
  std::vector<std::string> inOrder;
  DIR* listing = opendir(dir.path.c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = readdir(listing))
    if (directories.contains(entry->d_name)) inOrder.emplace_back(entry->d_name);
  closedir(listing);
  ASSERT_EQ(inOrder.size(), directories.size());
  inOrder.insert(inOrder.begin(), "kept");

  DosDirectory held;
  ASSERT_EQ(DosHoldDirectory(dir.path, held), 0);
  std::vector<std::string> names = {"kept"};
  ASSERT_EQ(DosListSubdirectories(held, names), 0);
  EXPECT_EQ(names, inOrder);
  // The current directory too.
  EXPECT_EQ(RunInChild([&] {
              std::vector<std::string> here = {"kept"};
              if (chdir(dir.path.c_str()) != 0 || DosListSubdirectories(kDosCurrentDirectory, here) != 0)
                return 1;
              return here == inOrder ? 0 : 2;
            }),
            0);
}

TEST(PosixTree, MakeDirectoryStatuses) {
  ScopedTempDir dir;
  const std::string d = dir.path + "/";
  ASSERT_EQ(mkdir((d + "taken").c_str(), 0755), 0);
  ASSERT_TRUE(WriteTestFile(d + "file", "x"));
  ASSERT_EQ(symlink("nowhere", (d + "dangling").c_str()), 0);
  DosDirectory parent;
  ASSERT_EQ(DosHoldDirectory(dir.path, parent), 0);
  struct Case {
    std::string name;
    uint16_t status;
    std::string after;
  };
  const Case cases[] = {
      {"new", 0, "dir"},
      {"taken", 80, "dir"},
      {"file", 80, "file:x"},
      {"dangling", 80, "link:nowhere"},
      {"missing/new", 3, "none"},
      {"file/new", 3, "none"},
      {std::string(300, 'n'), 3, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DosMakeDirectory(parent, c.name), c.status);
    EXPECT_EQ(WhatIs(d + c.name), c.after);
  }
  // As the user's own, as the umask leaves it.
  EXPECT_EQ(RunInChild([&] {
              umask(027);
              struct stat info;
              if (DosMakeDirectory(parent, "masked") != 0 || stat((d + "masked").c_str(), &info) != 0)
                return 1;
              return (info.st_mode & 07777) == 0750 ? 0 : 2;
            }),
            0);
  // With the current directory the name is a path.
  EXPECT_EQ(DosMakeDirectory(kDosCurrentDirectory, d + "by path"), 0);
  EXPECT_EQ(WhatIs(d + "by path"), "dir");
}

// Writes a new file as a list is written, in parts; returns the first code
// that is not 0.
uint16_t WriteNewFile(const DosDirectory& directory, const std::string& name,
                      std::initializer_list<std::string_view> parts) {
  DosNewFile file;
  if (const uint16_t status = DosCreateNewFile(directory, name, file)) return status;
  for (const std::string_view part : parts)
    if (const uint16_t status = DosWriteNewFile(file, part)) {
      DosFinishNewFile(file);
      return status;
    }
  return DosFinishNewFile(file);
}

TEST(PosixNewFile, ANewFileIsMadeNeverOpened) {
  ScopedTempDir dir;
  const std::string d = dir.path + "/";
  ASSERT_EQ(mkdir((d + "dir").c_str(), 0755), 0);
  ASSERT_TRUE(WriteTestFile(d + "file", "kept"));
  ASSERT_EQ(symlink("file", (d + "to-file").c_str()), 0);
  ASSERT_EQ(symlink("made-through-link", (d + "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "fifo").c_str(), 0644), 0);
  DosDirectory parent;
  ASSERT_EQ(DosHoldDirectory(dir.path, parent), 0);
  const std::string large(1 << 20, 'L');
  struct Case {
    std::string name;
    uint16_t status;
    std::string after;
  };
  const Case cases[] = {
      {"new.txt", 0, "file:one two"},
      {"file", 80, "file:kept"},
      {"to-file", 80, "link:file"},
      {"dangling", 80, "link:made-through-link"},
      {"dir", 80, "dir"},
      {"fifo", 80, "fifo"},  // not opened: the open would wait for a reader
      {"missing/new.txt", 3, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteNewFile(parent, c.name, {"one", "", " two"}), c.status);
    EXPECT_EQ(WhatIs(d + c.name), c.after);
  }
  EXPECT_EQ(WhatIs(d + "file"), "file:kept");
  EXPECT_EQ(WhatIs(d + "made-through-link"), "none");
  EXPECT_EQ(WriteNewFile(parent, "large", {large, large}), 0);
  EXPECT_EQ(WhatIs(d + "large"), "file:" + large + large);
  // With the current directory the name is a path.
  EXPECT_EQ(WriteNewFile(kDosCurrentDirectory, d + "by path", {"path"}), 0);
  EXPECT_EQ(WhatIs(d + "by path"), "file:path");
  // As the user's own, as the umask leaves it.
  EXPECT_EQ(RunInChild([&] {
              umask(027);
              struct stat info;
              if (WriteNewFile(parent, "masked", {"x"}) != 0 || stat((d + "masked").c_str(), &info) != 0)
                return 1;
              return (info.st_mode & 07777) == 0640 ? 0 : 2;
            }),
            0);
  // A file not open is no file to write or finish.
  DosNewFile file;
  EXPECT_EQ(DosWriteNewFile(file, "x"), kDosInvalidHandle);
  EXPECT_EQ(DosFinishNewFile(file), kDosInvalidHandle);
  ASSERT_EQ(DosCreateNewFile(parent, "finished", file), 0);
  EXPECT_EQ(DosFinishNewFile(file), 0);
  EXPECT_EQ(file.handle, -1);
  EXPECT_EQ(DosWriteNewFile(file, "x"), kDosInvalidHandle);
  EXPECT_EQ(DosFinishNewFile(file), kDosInvalidHandle);
}

TEST(PosixNewFile, DeleteStatuses) {
  ScopedTempDir dir;
  const std::string d = dir.path + "/";
  ASSERT_EQ(mkdir((d + "dir").c_str(), 0755), 0);
  ASSERT_TRUE(WriteTestFile(d + "file", "x"));
  ASSERT_EQ(symlink("dir", (d + "to-dir").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "fifo").c_str(), 0644), 0);
  DosDirectory parent;
  ASSERT_EQ(DosHoldDirectory(dir.path, parent), 0);
  struct Case {
    std::string name;
    uint16_t status;
    std::string after;
  };
  const Case cases[] = {
      {"file", 0, "none"}, {"file", 2, "none"},
      {"dir", 5, "dir"},   {"to-dir", 0, "none"},  // the link alone
      {"fifo", 0, "none"}, {"missing/file", 2, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DosDeleteFile(parent, c.name), c.status);
    EXPECT_EQ(WhatIs(d + c.name), c.after);
  }
  EXPECT_EQ(WhatIs(d + "dir"), "dir");
}

// What a rename of "old" (holding "old") meets at its new name.
enum class Target : uint8_t { kFree, kFile, kDirectory, kDanglingLink, kMissingSource };

struct RenameCase {
  const char* what;
  Target target;
  bool replace;
  uint16_t status;
  uint16_t withoutLinks;  // where renameat2 refuses RENAME_NOREPLACE and linkat every link
};

const RenameCase kRenameCases[] = {
    {"to a free name", Target::kFree, false, 0, 5},
    {"onto a file", Target::kFile, false, 80, 5},
    {"onto a directory", Target::kDirectory, false, 80, 5},
    {"onto a link to nowhere", Target::kDanglingLink, false, 80, 5},
    {"of a missing file", Target::kMissingSource, false, 2, 5},
    {"replacing a file", Target::kFile, true, 0, 0},
    {"replacing nothing", Target::kFree, true, 0, 0},
    {"replacing a directory", Target::kDirectory, true, 5, 5},
};

// Makes "old" and what the case puts at "new" in `directory`.
bool PrepareRename(const std::string& directory, const RenameCase& c) {
  const std::string target = directory + "/new";
  if (c.target != Target::kMissingSource && !WriteTestFile(directory + "/old", "old")) return false;
  switch (c.target) {
    case Target::kFile:
      return WriteTestFile(target, "taken");
    case Target::kDirectory:
      return mkdir(target.c_str(), 0755) == 0;
    case Target::kDanglingLink:
      return symlink("nowhere", target.c_str()) == 0;
    default:
      return true;
  }
}

// Checks that "old" and "new" are as a rename that gave `status` leaves
// them: moved, or both as they were.
void ExpectRenamed(const std::string& directory, const RenameCase& c, uint16_t status) {
  if (status == 0) {
    EXPECT_EQ(WhatIs(directory + "/old"), "none");
    EXPECT_EQ(WhatIs(directory + "/new"), "file:old");
    return;
  }
  EXPECT_EQ(WhatIs(directory + "/old"), c.target == Target::kMissingSource ? "none" : "file:old");
  const char* const before[] = {"none", "file:taken", "dir", "link:nowhere", "none"};
  EXPECT_EQ(WhatIs(directory + "/new"), before[static_cast<size_t>(c.target)]);
}

TEST(PosixRename, ARenameNeverReplacesUnlessAsked) {
  for (const RenameCase& c : kRenameCases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    ASSERT_TRUE(PrepareRename(dir.path, c));
    DosDirectory held;
    ASSERT_EQ(DosHoldDirectory(dir.path, held), 0);
    EXPECT_EQ(DosRenameFile(held, "old", "new", c.replace), c.status);
    ExpectRenamed(dir.path, c, c.status);
  }
  // With the current directory the names are paths.
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.path + "/old", "old"));
  EXPECT_EQ(DosRenameFile(kDosCurrentDirectory, dir.path + "/old", dir.path + "/new", false), 0);
  EXPECT_EQ(WhatIs(dir.path + "/new"), "file:old");
}

bool StraceWorks() { return std::system("strace -f -o /dev/null true >/dev/null 2>&1") == 0; }

std::string TextOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// test/seam_call.cpp as run under strace.
struct TracedCall {
  int status = -1;     // its exit code: the first failure's DOS code
  std::string trace;   // strace's lines of the calls traced
  std::string output;  // its standard output
  std::string errors;  // its standard error, and strace's
};

// Runs test/seam_call.cpp with `words` under strace, which traces `calls`
// (of `path` alone, where one is given) and makes each of `injections`.
TracedCall RunSeamCallTraced(const std::vector<std::string>& words, const std::string& calls,
                             const std::vector<std::string>& injections, const std::string& path = "") {
  const ScopedTempDir scratch;
  const std::string tracePath = scratch.path + "/trace", outputPath = scratch.path + "/output",
                    errorsPath = scratch.path + "/errors";
  std::vector<std::string> command = {"strace", "-f", "-qq", "-o", tracePath, "-e", "trace=" + calls};
  for (const std::string& injection : injections)
    command.insert(command.end(), {"-e", "inject=" + injection});
  if (!path.empty()) command.insert(command.end(), {"-P", path});
  command.push_back(WEXIL_SEAM_CALL);
  command.insert(command.end(), words.begin(), words.end());
  TracedCall call;
  call.status = RunInChild([&] {
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0 || errors < 0 || dup2(output, 1) != 1 || dup2(errors, 2) != 2) return 126;
    // LeakSanitizer cannot run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    return 127;
  });
  call.trace = TextOf(tracePath);
  call.output = TextOf(outputPath);
  call.errors = TextOf(errorsPath);
  return call;
}

// Where renameat2 refuses RENAME_NOREPLACE (some file systems, old
// kernels), the rename is a link and an unlink, with the same outcome; where
// links are refused too, nothing is renamed, and 80 is not claimed.
TEST(PosixRename, WhereNoReplaceIsRefusedALinkTakesItsPlace) {
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
  const struct {
    const char* what;
    std::vector<std::string> injections;
    bool withoutLinks;
  } refusals[] = {
      {"EINVAL", {"renameat2:error=EINVAL"}, false},
      {"ENOSYS", {"renameat2:error=ENOSYS"}, false},  // a kernel without renameat2; glibc may say EINVAL
      {"no hard links", {"renameat2:error=EINVAL", "linkat:error=EPERM"}, true},
  };
  for (const auto& refusal : refusals)
    for (const RenameCase& c : kRenameCases) {
      SCOPED_TRACE(std::string(refusal.what) + ", " + c.what);
      ScopedTempDir dir;
      ASSERT_TRUE(PrepareRename(dir.path, c));
      const TracedCall call = RunSeamCallTraced({c.replace ? "replace" : "rename", dir.path, "old", "new"},
                                                "renameat2,renameat,linkat,unlinkat", refusal.injections);
      const uint16_t expected = refusal.withoutLinks ? c.withoutLinks : c.status;
      EXPECT_EQ(call.status, expected) << call.errors << call.trace;
      ExpectRenamed(dir.path, c, static_cast<uint16_t>(call.status));
      // Only a rename that must not replace takes the link's way.
      EXPECT_EQ(call.trace.find("linkat(") != std::string::npos, !c.replace) << call.trace;
    }
}

TEST(PosixRename, AFailedUnlinkAfterTheLinkUndoesIt) {
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
  ScopedTempDir dir;
  ASSERT_TRUE(WriteTestFile(dir.path + "/old", "old"));
  const TracedCall call = RunSeamCallTraced({"rename", dir.path, "old", "new"}, "renameat2,linkat,unlinkat",
                                            {"renameat2:error=EINVAL", "unlinkat:error=EIO:when=1"});
  EXPECT_EQ(call.status, kDosWriteFault) << call.errors << call.trace;
  EXPECT_EQ(WhatIs(dir.path + "/old"), "file:old");
  EXPECT_EQ(WhatIs(dir.path + "/new"), "none");
}

TEST(PosixNewFile, WriteAndSyncFailuresUnderStrace) {
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
  const struct {
    const char* injection;
    uint16_t status;
  } cases[] = {
      {"write:error=ENOSPC", 39},      {"write:error=EDQUOT", 39},
      {"write:error=EIO", 29},         {"write:error=EFBIG", 29},
      {"write:error=EINTR:when=1", 0}, {"write:error=EINTR:when=1+2", 0},  // every write interrupted once
      {"fsync:error=EIO", 29},         {"fsync:error=ENOSPC", 39},
      {"fsync:error=EINVAL", 0},       {"close:error=EIO", 29},
      {"close:error=EINTR", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.injection);
    ScopedTempDir dir;
    const std::string call = std::string(c.injection).substr(0, std::string(c.injection).find(':'));
    const TracedCall traced = RunSeamCallTraced({"write", dir.path, "list", "line\r\n", "3"}, call,
                                                {c.injection}, dir.path + "/list");
    EXPECT_EQ(traced.status, c.status) << traced.errors << traced.trace;
    EXPECT_NE(traced.trace.find("(INJECTED)"), std::string::npos) << traced.trace;
    if (c.status == 0) {
      EXPECT_EQ(WhatIs(dir.path + "/list"), "file:line\r\nline\r\nline\r\n");
    }
  }
}

TEST(PosixTree, ListingFailuresUnderStrace) {
  if (!StraceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
  ScopedTempDir dir;
  ASSERT_EQ(mkdir((dir.path + "/sub").c_str(), 0755), 0);
  const struct {
    const char* injection;
    uint16_t status;
  } cases[] = {
      {"getdents64:error=EIO:when=1", 30},    {"getdents64:error=EIO:when=2", 30},
      {"getdents64:error=ENOENT:when=1", 3},   // removed before anything was read
      {"getdents64:error=ENOENT:when=2", 30},  // removed half way: never "not found"
      {"getdents64:error=EINTR:when=1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.injection);
    const TracedCall traced =
        RunSeamCallTraced({"subdirectories", dir.path}, "getdents64", {c.injection}, dir.path);
    EXPECT_EQ(traced.status, c.status) << traced.errors << traced.trace;
    EXPECT_NE(traced.trace.find("(INJECTED)"), std::string::npos) << traced.trace;
    EXPECT_EQ(traced.output, c.status == 0 ? "sub\n" : "");
  }
}

TEST(PosixTree, PermissionsDenyWithCode5) {
  ScopedTempDir dir;
  const std::string d = dir.path + "/";
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // "nobody" must get this far
  for (const std::string& path : {d + "locked", d + "locked/inner", d + "nosearch", d + "nosearch/inner",
                                  d + "readonly", d + "readonly/sub"})
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  ASSERT_TRUE(WriteTestFile(d + "readonly/file", "x"));
  ASSERT_EQ(chmod((d + "locked").c_str(), 0000), 0);
  ASSERT_EQ(chmod((d + "nosearch").c_str(), 0644), 0);
  ASSERT_EQ(chmod((d + "readonly").c_str(), 0555), 0);
  const int result = RunInChild([&] {
    if (!DropRoot()) return 100;
    DosDirectory parent, locked, nosearch, readonly, held;
    // A directory is held by the search permission of its parent alone.
    if (DosHoldDirectory(dir.path, parent) != 0 || DosHoldSubdirectory(parent, "locked", locked) != 0 ||
        DosHoldSubdirectory(parent, "nosearch", nosearch) != 0 ||
        DosHoldSubdirectory(parent, "readonly", readonly) != 0)
      return 101;
    std::vector<std::string> names = {"kept"};
    const struct {
      uint16_t status, expected;
    } cases[] = {
        {DosListSubdirectories(locked, names), 5},
        {DosListSubdirectories(nosearch, names), 5},
        {DosHoldSubdirectory(locked, "inner", held), 5},
        {DosHoldSubdirectory(nosearch, "inner", held), 5},
        {DosMakeDirectory(readonly, "new"), 5},
        {WriteNewFile(readonly, "new", {"x"}), 5},
        {DosRenameFile(readonly, "file", "new", false), 5},
        {DosRenameFile(readonly, "file", "new", true), 5},
        {DosDeleteFile(readonly, "file"), 5},
        {DosMakeDirectory(readonly, "sub"), 80},  // taken, whatever the permissions
        {DosListSubdirectories(readonly, names), 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
      if (cases[i].status != cases[i].expected) return static_cast<int>(i) + 1;
    return names == std::vector<std::string>{"kept", "sub"} ? 0 : 102;
  });
  chmod((d + "locked").c_str(), 0755);
  chmod((d + "nosearch").c_str(), 0755);
  chmod((d + "readonly").c_str(), 0755);
  EXPECT_EQ(result, 0) << "a case by its number from 1, or a step above 100";
  EXPECT_EQ(WhatIs(d + "readonly/file"), "file:x");
  EXPECT_EQ(WhatIs(d + "readonly/new"), "none");
}

// Held step by step, a tree is walked and written deeper than PATH_MAX,
// where no path to it could be typed.
TEST(PosixTree, ATreeDeeperThanPathMaxIsReachedStepByStep) {
  ScopedTempDir dir;
  const std::string name(200, 'd');
  DosDirectory current;
  ASSERT_EQ(DosHoldDirectory(dir.path, current), 0);
  std::string path = dir.path;
  while (path.size() <= PATH_MAX + name.size()) {
    ASSERT_EQ(DosMakeDirectory(current, name), 0) << path.size();
    ASSERT_EQ(DosHoldSubdirectory(current, name, current), 0) << path.size();
    path += "/" + name;
  }
  struct stat info;
  ASSERT_NE(stat(path.c_str(), &info), 0);
  EXPECT_EQ(errno, ENAMETOOLONG);
  // Nor can the system tell it: a walk names such a directory itself.
  std::string told;
  EXPECT_EQ(DosDirectoryPath(current, told), kDosPathNotFound);
  // A list is made as --make makes one, then verified.
  EXPECT_EQ(WriteNewFile(current, "WEXILCRC.TMP", {"deep\r\n"}), 0);
  EXPECT_EQ(DosRenameFile(current, "WEXILCRC.TMP", "WEXILCRC.TXT", false), 0);
  EXPECT_EQ(WriteNewFile(current, "WEXILCRC.TMP", {"again\r\n"}), 0);
  EXPECT_EQ(DosRenameFile(current, "WEXILCRC.TMP", "WEXILCRC.TXT", false), kDosFileExists);
  EXPECT_EQ(DosDeleteFile(current, "WEXILCRC.TMP"), 0);
  ASSERT_EQ(DosMakeDirectory(current, "below"), 0);
  DosSearch search;
  search.base = &current;
  ASSERT_EQ(DosFindFirst("*.*", 0x27, search), 0);
  EXPECT_EQ(search.found.realName, "WEXILCRC.TXT");
  EXPECT_EQ(DosFindNext(search), kDosNoMoreFiles);
  DosFile file;
  ASSERT_EQ(DosOpen(search.held, search.found.realName, DosLink::kRefuse, DosOpenMode::kReadDenyWrite, file),
            0);
  char text[16];
  size_t got = 0;
  EXPECT_EQ(DosRead(file, text, sizeof text, got), 0);
  EXPECT_EQ(std::string(text, got), "deep\r\n");
  EXPECT_EQ(DosClose(file), 0);
  std::vector<std::string> names;
  EXPECT_EQ(DosListSubdirectories(current, names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"below"});
  DosDirectory below;
  ASSERT_EQ(DosHoldSubdirectory(current, "below", below), 0);
  EXPECT_NE(IdentityOf(below), IdentityOf(current));
  EXPECT_EQ(IdentityOf(below).volume, IdentityOf(dir.path).volume);
  EXPECT_EQ(DosDeleteFile(current, "WEXILCRC.TXT"), 0);
}

// The stop signals blocked in every thread, the kernel no longer stops a
// background write to the controlling terminal under tostop; the layer
// stops the process with SIGTTOU instead, until it is in the foreground. In
// an orphaned process group, where the kernel refuses such a write, the
// layer refuses it too.
TEST(PosixOutput, ABackgroundWriteUnderTostopWaitsForTheForeground) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  EXPECT_EQ(RunInChild([&] {
              // A session of its own, with the terminal as its controlling one.
              if (setsid() < 0) return 1;
              const int terminal = open(slave.c_str(), O_RDWR);
              termios mode;
              if (terminal < 0 || tcgetattr(terminal, &mode) != 0) return 2;
              cfmakeraw(&mode);
              mode.c_lflag |= TOSTOP;
              int result[2];
              if (tcsetattr(terminal, TCSANOW, &mode) != 0 || pipe(result) != 0) return 3;
              // The writer, in a background group, and a child of its in another,
              // whose group the writer's end leaves orphaned.
              const pid_t writer = fork();
              if (writer == 0) {
                setpgid(0, 0);
                dup2(terminal, 1);
                dup2(terminal, 2);
                const pid_t parent = getpid();
                const pid_t orphan = fork();
                if (orphan == 0) {
                  setpgid(0, 0);
                  while (getppid() == parent) usleep(1000);
                  DosStartup();
                  (void)!write(result[1], DosWriteStdout("orphaned\r\n") == kDosWriteFault ? "y" : "n", 1);
                  _exit(0);
                }
                setpgid(orphan, orphan);  // before the writer's stop goes to its group
                DosStartup();
                DosWriteStderr("in the foreground\r\n");
                _exit(0);
              }
              setpgid(writer, writer);
              close(result[1]);
              int status = 0;
              if (waitpid(writer, &status, WUNTRACED) != writer || !WIFSTOPPED(status) ||
                  WSTOPSIG(status) != SIGTTOU)
                return 4;
              if (tcsetpgrp(terminal, writer) != 0 || kill(writer, SIGCONT) != 0) return 5;
              if (waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return 6;
              char refused = 0;
              if (read(result[0], &refused, 1) != 1 || refused != 'y') return 7;
              return 0;
            }),
            0);
  std::string shown;
  char buffer[256];
  pollfd ready{master, POLLIN, 0};
  while (poll(&ready, 1, 0) == 1) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<size_t>(got));
  }
  close(master);
  EXPECT_EQ(shown, "in the foreground\r\n");
}

// Helpers that find no memory leave their batches to the reader, which
// describes them itself: the listing is whole, not a lack of memory.
TEST(PosixDirectory, ListingHelpersShortOfMemoryLeaveTheListingWhole) {
  if (DosProcessorCount() < 2) GTEST_SKIP() << "one processor: the listing has no helpers";
  ScopedTempDir dir;
  constexpr size_t kFiles = 5000;
  for (size_t i = 0; i < kFiles; ++i) {
    const int fd =
        open((dir.path + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);
  }
  DosDirListing entries;
  uint16_t status = 0;
  {
    struct OneThreadsHeap {
      OneThreadsHeap() {
        heapThread = std::this_thread::get_id();
        heapForOneThread = true;
      }
      ~OneThreadsHeap() { heapForOneThread = false; }
    } heap;
    status = DosListDirectory(dir.path, DosListing::kDescribed, entries);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(entries.size(), kFiles);
}

TEST(PosixDirectory, SeventyThousandEntriesStayInBoundedMemory) {
  ScopedTempDir dir;
  const std::string deep = dir.path + "/" + std::string(100, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  constexpr int kFiles = 70'000;
  char name[96];
  for (int i = 0; i < kFiles; ++i) {
    std::snprintf(name, sizeof name, "/file number %05d with a long name that needs an alias.text", i);
    const int fd = open((deep + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);
  }
  const size_t before = liveBytes;
  peakBytes = before;
  size_t count = 0;
  std::string last;
  bool sorted = true;
  {
    DosSearch search;
    for (uint16_t status = DosFindFirst(deep + "/*.*", 0x27, search); status == 0;
         status = DosFindNext(search)) {
      ++count;
      sorted = sorted && last < search.found.name;
      last = search.found.name;
    }
  }
  const size_t peak = peakBytes - before;
  EXPECT_EQ(count, static_cast<size_t>(kFiles));
  EXPECT_TRUE(sorted);
  EXPECT_LT(peak, size_t{64} << 20);
  RecordProperty("PeakHeapBytes", std::to_string(peak));
  std::printf("peak heap for %d entries: %.1f MiB\n", kFiles, static_cast<double>(peak) / (1 << 20));
}

}  // namespace

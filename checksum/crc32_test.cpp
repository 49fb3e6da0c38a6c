// SPDX-License-Identifier: MIT
#include "checksum/crc32.h"
#include "checksum/crc32_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "checksum/cpu_features.h"
#include "checksum/crc32_forms.h"
#include "support/fake/dos_fake.h"
#include "support/runtime_error.h"
#include "test/guarded_memory.h"

namespace {

// zlib's crc32 is the common CRC-32: pre- and post-inverted. Ours is the raw
// register, so ours(start, data) == ~zlib(~start, data).
uint32_t Oracle(uint32_t start, const uint8_t* data, size_t count) {
  // zlib inverts the register on the way in and again on the way out, so the start goes in
  // inverted: 0xFFFFFFFF becomes 0, the value a zlib checksum starts from. The mask holds the
  // value to 32 bits where uLong is 64 bits wide.
  uLong crc = ~start & 0xFFFFFFFFu;
  while (count) {
    // zlib takes its length as a uInt, which is narrower than size_t on 64-bit systems, so a long
    // run goes in steps of at most 1 << 30 bytes, each carrying on from the crc of the one before.
    // With count 0 the loop does not run and the two inversions cancel, which gives back start.
    const uInt step = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
    crc = crc32(crc, data, step);
    data += step;
    count -= step;
  }
  return ~static_cast<uint32_t>(crc);
}

std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
  // The seed fixes the bytes, since the sequence of std::mt19937 is laid down by the standard: a
  // mismatch comes back with the same data on the next run. Each byte is the low eight bits of one
  // draw.
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// WEXIL_CRC_FORM=name runs these tests on that CRC form alone, as ctest does
// for every form; where this CPU lacks it, they are skipped.
class OnTheNamedCrcForm : public testing::Test {
 protected:
  // Runs before each test of both fixtures. An unset or empty variable leaves the current form
  // alone. The forced form is the one Crc32Update then uses, as ForcingAForm checks, while the
  // loops over SupportedForms call form->fn directly.
  void SetUp() override {
    const char* form = std::getenv("WEXIL_CRC_FORM");
    if (form && *form && !ForceCrcForm(form))
      GTEST_SKIP() << "CRC form " << form << " is not available on this CPU";
  }
};
// The fixture's name hides the function's in the tests: they call ::FileChecksum.
class Crc32 : public OnTheNamedCrcForm {};
class FileChecksum : public OnTheNamedCrcForm {};

std::vector<const CrcForm*> SupportedForms() {
  std::vector<const CrcForm*> forms;
  // All the bits a form needs must be present: needs 0b101 on a CPU with 0b001 leaves 0b001, which
  // is not equal, so the form is left out. A mere test for nonzero would let it in, and calling it
  // could run instructions this CPU lacks. A form with needs 0 passes everywhere.
  for (const CrcForm& form : CrcForms())
    if ((form.needs & CpuFeatures()) == form.needs) forms.push_back(&form);
  return forms;
}

TEST_F(Crc32, KnownValues) {
  // Entry 128 is the reflected polynomial itself: 0x80 shifts down to 1 in seven steps, and the
  // eighth drops that bit and XORs the polynomial in. A table built for the other bit order would
  // fail here.
  EXPECT_EQ(kCrcTable[0], 0u);
  EXPECT_EQ(kCrcTable[1], 0x77073096u);
  EXPECT_EQ(kCrcTable[128], 0xEDB88320u);
  EXPECT_EQ(kCrcTable[255], 0x2D02EF8Du);
  // The published check value of CRC-32 for these nine digits is 0xCBF43926; the raw register is
  // its complement, 0x340BC6D9.
  EXPECT_EQ(TextChecksum("123456789"), 0x340BC6D9u);
  EXPECT_EQ(TextChecksum("abc"), 0xCADBBE3Du);
  EXPECT_EQ(TextChecksum(""), 0xFFFFFFFFu);
  // No bytes leave the register as it was, whatever it held. A final inversion inside Crc32Update
  // would show here, and it would break the chaining of calls.
  EXPECT_EQ(Crc32Update(0x12345678, "x", 0), 0x12345678u);
  EXPECT_EQ(Crc32Update(kCrcStart, "123456789", 9), 0x340BC6D9u);
}

TEST_F(Crc32, EveryFormAgreesWithZlib) {
  // The 64 spare bytes make room for the offsets: the furthest run starts at 15 and ends at
  // 200015.
  const std::vector<uint8_t> data = RandomBytes(200000 + 64, 1);
  const uint32_t starts[] = {kCrcStart, 0, 0x12345678, 0x80000001};
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (size_t n : {4095, 4096, 4097, 65535, 65536, 200000}) lengths.push_back(n);
  for (const CrcForm* form : SupportedForms()) {
    SCOPED_TRACE(form->name);
    for (size_t offset = 0; offset < 16; ++offset)
      for (size_t length : lengths) {
        if (length > 2048 && offset % 4) continue;  // the long runs need fewer offsets
        // The start changes with offset and length instead of adding a fourth loop. Over the 16
        // offsets a short length meets each start four times. For the long lengths the offsets are
        // multiples of 4, so the length alone decides: 4097 takes starts[1].
        const uint32_t start = starts[(offset + length) % std::size(starts)];
        const uint8_t* p = data.data() + offset;
        ASSERT_EQ(form->fn(start, p, length), Oracle(start, p, length))
            << "offset " << offset << " length " << length;
      }
  }
}

// The forms that are not the byte loop, which the tests below take as the
// reference.
std::vector<const CrcForm*> FastForms() {
  std::vector<const CrcForm*> forms = SupportedForms();
  // The byte loop is known by its function, not by its name. On a CPU that supports no other form
  // the list is empty, and a loop over it compares nothing.
  std::erase_if(forms, [](const CrcForm* form) { return form->fn == Crc32Bytewise; });
  return forms;
}

// Every length up to 2048 covers each form's branch points (16-byte lanes,
// 128- and 256-byte rounds, the 1..15-byte tail) from every alignment.
TEST_F(Crc32, EveryFormAgreesWithTheByteLoop) {
  // The furthest run starts at offset 63 and covers 2048 bytes, and the loop below touches one
  // byte more, index 2111, which is the last of these 2112.
  const std::vector<uint8_t> data = RandomBytes(2048 + 64, 4);
  const uint32_t starts[] = {kCrcStart, 0, 0x12345678, 0x80000001};
  for (const CrcForm* form : FastForms()) {
    SCOPED_TRACE(form->name);
    for (size_t offset = 0; offset < 64; ++offset)
      for (const uint32_t start : starts) {
        const uint8_t* p = data.data() + offset;
        uint32_t expected = start;
        // The reference grows by one byte per round instead of being computed anew for each
        // length. The order in the step matters: the byte at p + length must go in before length
        // rises, so that expected always covers exactly the first length bytes. At length 0 it is
        // still the start.
        for (size_t length = 0; length <= 2048; expected = Crc32Bytewise(expected, p + length, 1), ++length)
          ASSERT_EQ(form->fn(start, p, length), expected)
              << "offset " << offset << " length " << length << " start " << start;
      }
  }
}

// No form may read a byte outside its run, before or after it.
TEST_F(Crc32, EveryFormStaysInsideItsBytes) {
  GuardedMemory memory = AllocateGuarded(4096);
  ASSERT_NE(memory.data, nullptr);
  const std::vector<uint8_t> bytes = RandomBytes(memory.size, 5);
  std::copy(bytes.begin(), bytes.end(), memory.data);
  for (const CrcForm* form : SupportedForms()) {
    SCOPED_TRACE(form->name);
    // Each length is tried twice: ending at the last byte, where reading too far leaves the block,
    // and starting at the first, where reading too early does. At length 0 the first pointer is
    // already one past the end, so a form that loads anything before checking its count steps
    // outside.
    for (size_t length = 0; length <= 2048; ++length) {
      const uint8_t* atEnd = memory.data + memory.size - length;
      ASSERT_EQ(form->fn(kCrcStart, atEnd, length), Oracle(kCrcStart, atEnd, length)) << length;
      ASSERT_EQ(form->fn(kCrcStart, memory.data, length), Oracle(kCrcStart, memory.data, length)) << length;
    }
  }
  ReleaseGuarded(memory);
}

TEST_F(Crc32, ChainedEqualsOnePass) {
  // The splits sit on and beside 16, 32, 64, 128 and 256, so that both halves begin and end off
  // the block sizes. Splits 0 and 5000 leave one half empty, which must pass the register through
  // unchanged.
  const std::vector<uint8_t> data = RandomBytes(5000, 2);
  const uint32_t whole = Oracle(kCrcStart, data.data(), data.size());
  for (const CrcForm* form : SupportedForms())
    for (size_t split :
         {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 127, 128, 129, 255, 256, 257, 1000, 4999, 5000}) {
      SCOPED_TRACE(std::string(form->name) + " split " + std::to_string(split));
      // The register of the head is the start of the rest with nothing done to it in between. This
      // works only because the forms return the raw register.
      const uint32_t head = form->fn(kCrcStart, data.data(), split);
      EXPECT_EQ(form->fn(head, data.data() + split, data.size() - split), whole);
    }
}

TEST_F(Crc32, CombineEqualsOnePass) {
  // Large enough for the longest pair, 200 bytes of A followed by 3 << 20 of B.
  const std::vector<uint8_t> data = RandomBytes((3 << 20) + 200, 6);
  std::vector<uint64_t> lengths;
  for (uint64_t n = 0; n <= 70; ++n) lengths.push_back(n);
  for (uint64_t n : {255, 256, 4095, 65535, 65536, 1000003, 1 << 21, 3 << 20}) lengths.push_back(n);
  for (const uint32_t start : {kCrcStart, 0u, 0xDEADBEEFu})
    for (const size_t lengthA : {0, 1, 100, 200})
      for (const uint64_t lengthB : lengths) {
        SCOPED_TRACE(testing::Message() << "start " << start << " A " << lengthA << " B " << lengthB);
        const uint8_t* b = data.data() + lengthA;
        const uint32_t crcA = Oracle(start, data.data(), lengthA);
        // B is computed from kCrcStart whatever A started from; only crcA carries the other start.
        // With B empty, crcB is kCrcStart itself and combining must give back crcA.
        const uint32_t crcB = Oracle(kCrcStart, b, lengthB);
        ASSERT_EQ(Crc32Combine(crcA, crcB, lengthB), Oracle(start, data.data(), lengthA + lengthB));
      }
}

TEST_F(Crc32, ForcingAForm) {
  // Kept as a string of its own, so that it can be compared and used to restore the form after
  // other forms have been forced.
  const std::string before = Crc32FormName();
  EXPECT_FALSE(ForceCrcForm("no-such-form"));
  EXPECT_EQ(Crc32FormName(), before);
  ASSERT_TRUE(ForceCrcForm("bytewise"));
  EXPECT_STREQ(Crc32FormName(), "bytewise");
  EXPECT_EQ(Crc32Update(kCrcStart, "123456789", 9), 0x340BC6D9u);
  // The choice outlasts the test. Without this line, later tests in the same process would stay on
  // the byte loop unless the environment variable names a form.
  ASSERT_TRUE(ForceCrcForm(before));
}

TEST_F(FileChecksum, ReadsWholeFilesInBlocks) {
  struct BlockCase {
    size_t size;
    std::vector<size_t> reads;
  };
  // The sizes lie around one block of 65535 bytes: 65536 needs a second read for a single byte,
  // and 200000 is three full blocks and 3395. A file of exactly one block must not cost a further,
  // empty read, and an empty file is not read at all.
  const BlockCase cases[] = {
      {0, {}}, {9, {9}}, {65535, {65535}}, {65536, {65535, 1}}, {200000, {65535, 65535, 65535, 3395}},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.size);
    // The fake's state is shared by the cases, and readSizes would otherwise still hold the reads
    // of the case before.
    ResetFakeDos();
    const std::vector<uint8_t> bytes = RandomBytes(c.size, 3);
    AddFakeFile("F.BIN", std::string(bytes.begin(), bytes.end()));
    const FileChecksumResult result = ::FileChecksum(kDosCurrentDirectory, "F.BIN", DosLink::kFollow);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.checksum, Oracle(kCrcStart, bytes.data(), bytes.size()));
    EXPECT_EQ(Fake().readSizes, c.reads);
    EXPECT_EQ(Fake().openFiles, 0);
    EXPECT_EQ(Fake().outstandingBlocks, 0);
  }
  ResetFakeDos();
  AddFakeFile("NINE", "123456789");
  EXPECT_EQ(::FileChecksum(kDosCurrentDirectory, "NINE", DosLink::kFollow).checksum, 0x340BC6D9u);
}

TEST_F(FileChecksum, Statuses) {
  // A missing file: the open's code, and no memory taken.
  ResetFakeDos();
  // With no memory to be had, asking for the block before the open would give kStatusNoMemory. The
  // expected kDosFileNotFound therefore pins the order: open first, then allocate.
  Fake().allocationsLeft = 0;
  EXPECT_EQ(::FileChecksum(kDosCurrentDirectory, "MISSING", DosLink::kFollow).status, kDosFileNotFound);
  EXPECT_EQ(Fake().outstandingBlocks, 0);

  // Open refused.
  ResetFakeDos();
  AddFakeFile("LOCKED", "x").openError = kDosSharingViolation;
  EXPECT_EQ(::FileChecksum(kDosCurrentDirectory, "LOCKED", DosLink::kFollow).status, kDosSharingViolation);

  // Memory short: 0xFFFF, and the file closed again.
  ResetFakeDos();
  AddFakeFile("F", "abc");
  Fake().allocationsLeft = 0;
  EXPECT_EQ(::FileChecksum(kDosCurrentDirectory, "F", DosLink::kFollow).status, kStatusNoMemory);
  EXPECT_EQ(Fake().openFiles, 0);
  EXPECT_TRUE(Fake().readSizes.empty());

  // A failed final close gives its code.
  ResetFakeDos();
  // By the time of the close the data has been read, yet its error still decides the status, and
  // the block must have been freed.
  AddFakeFile("F", "abc").closeError = kDosAccessDenied;
  EXPECT_EQ(::FileChecksum(kDosCurrentDirectory, "F", DosLink::kFollow).status, kDosAccessDenied);
  EXPECT_EQ(Fake().outstandingBlocks, 0);
}

// A stop of the process gave the lease back while the file was read: the
// checksum is made again from a fresh open, on one reader or several, and
// the file is not blamed.
TEST_F(FileChecksum, AReadCutByAStopIsMadeAgain) {
  const struct {
    const char* what;
    unsigned processors;
    size_t size;
    int stops;
  } cases[] = {
      {"one stop", 1, 100000, 1},
      {"two stops", 1, 100000, 2},
      {"split among readers", 4, 3 << 20, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    Fake().processorCount = c.processors;
    const std::vector<uint8_t> bytes = RandomBytes(c.size, 5);
    AddFakeFile("F.BIN", std::string(bytes.begin(), bytes.end())).stoppedCloses = c.stops;
    // 100000 bytes lie below the split size of 1 << 20 and take a single reader; 3 << 20 bytes
    // with four processors are split.
    const FileChecksumResult result = FileChecksumSplitFrom("F.BIN", 1 << 20);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.checksum, Oracle(kCrcStart, bytes.data(), bytes.size()));
    EXPECT_EQ(result.file.size, c.size);
    // Each stopped close costs one fresh open, so two stops mean three opens.
    EXPECT_EQ(Fake().files["F.BIN"].opens, c.stops + 1);
    EXPECT_EQ(Fake().openFiles, 0);
    EXPECT_EQ(Fake().outstandingBlocks, 0);
  }
  // The start-up check of the program's own file alike.
  ResetFakeDos();
  Fake().files[Fake().ownExecutable].stoppedCloses = 1;
  EXPECT_EQ(FileChecksumOrFailure(Fake().ownExecutable).status, 0);
}

TEST_F(FileChecksum, FailuresInsideTheOpenFileEndTheRun) {
  struct FailureCase {
    const char* what;
    int failReadAt;
    int failEofAt;
    uint16_t code;
    const char* location;
  };
  // The positions count from 0, and -1 turns a fault off. The file of 100000 bytes takes two
  // reads, 65535 and 34465, so position 1 is the last one.
  const FailureCase cases[] = {
      {"second read", 1, -1, kDosReadFault, "checksum.read"},
      {"first read", 0, -1, kDosAccessDenied, "checksum.read"},
      {"end-of-file test", -1, 1, kDosGeneralFailure, "checksum.eof"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    FakeFile& file = AddFakeFile("BIG", std::string(100000, 'x'));
    file.failReadAt = c.failReadAt;
    file.failEofAt = c.failEofAt;
    // Both errors get the same code, as only the fault whose position is set comes into play.
    file.readError = file.eofError = c.code;
    try {
      ::FileChecksum(kDosCurrentDirectory, "BIG", DosLink::kFollow);
      ADD_FAILURE() << "no run-time error";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.code, c.code);
      EXPECT_STREQ(error.location, c.location);
    }
    // The exception leaves FileChecksum half-way, so the file and the block must have been given
    // back while it passed through.
    EXPECT_EQ(Fake().openFiles, 0);
    EXPECT_EQ(Fake().outstandingBlocks, 0);
  }
}

// The block sizes a read of `size` bytes gives, one full block at a time.
std::vector<size_t> BlockPattern(size_t size) {
  // Parentheses, not braces: this makes size / kFileBlockSize copies of the block size, where
  // braces would list the two numbers as elements. A size that divides evenly gets no short block
  // at the end, and size 0 gives an empty list.
  std::vector<size_t> reads(size / kFileBlockSize, kFileBlockSize);
  if (size % kFileBlockSize) reads.push_back(size % kFileBlockSize);
  return reads;
}

TEST_F(FileChecksum, SplitAmongReadersEqualsOneReader) {
  struct SplitCase {
    const char* what;
    unsigned processors;
    size_t size;
    uint64_t splitFrom;
    long allocations;  // -1: no limit
    long readers;      // blocks taken at once
  };
  // The expected readers are the smallest of several limits: the processors, 16, the blocks of the
  // file, the allocations, and the halves of the split size that fit. With 3 << 20 bytes split
  // from 1 << 20, six halves fit, so eight processors give 6 readers. A file below the split size
  // has one reader. Short memory lowers the number but does not fail the checksum.
  const SplitCase cases[] = {
      {"four readers", 4, (3 << 20) + 12345, 1 << 20, -1, 4},
      {"whole blocks", 4, 64 * kFileBlockSize, 1, -1, 4},
      {"more processors than blocks", 15, 3 * kFileBlockSize - 1, 1, -1, 3},
      {"more processors than readers", 64, 100 * kFileBlockSize, 1, -1, 16},
      {"below the split size", 4, 3 << 20, (3 << 20) + 1, -1, 1},
      {"at the split size", 4, 3 << 20, 3 << 20, -1, 2},
      {"a reader for every half of the split size", 8, 3 << 20, 1 << 20, -1, 6},
      {"a file big enough that its caller waits: chunks of the largest size, a short last one", 2,
       (64 << 20) + 777, 1, -1, 2},
      {"one processor", 1, 3 << 20, 1, -1, 1},
      {"memory for two blocks", 8, 3 << 20, 1, 2, 2},
      {"memory for one block", 8, 3 << 20, 1, 1, 1},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    Fake().processorCount = c.processors;
    Fake().allocationsLeft = c.allocations;
    const std::vector<uint8_t> bytes = RandomBytes(c.size, 7);
    AddFakeFile("F.BIN", std::string(bytes.begin(), bytes.end()));
    // The counter runs on from case to case, so only its growth is compared.
    const uint64_t readBefore = FileChecksumBytesRead();
    const FileChecksumResult result = FileChecksumSplitFrom("F.BIN", c.splitFrom);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.checksum, Oracle(kCrcStart, bytes.data(), bytes.size()));
    EXPECT_EQ(FileChecksumBytesRead() - readBefore, c.size) << "every reader counts what it read";
    std::vector<size_t> reads = Fake().readSizes;
    // The readers finish their blocks in no fixed order. Sorting from the largest down matches
    // BlockPattern, which has the full blocks first and the short one last; a block read twice or
    // left out would change the list.
    std::sort(reads.rbegin(), reads.rend());
    EXPECT_EQ(reads, BlockPattern(c.size));
    EXPECT_EQ(Fake().peakBlocks, c.readers);
    EXPECT_EQ(Fake().openFiles, 0);
    EXPECT_EQ(Fake().outstandingBlocks, 0);
  }
}

// Files read side by side share the processors: never more readers at once
// than one per reading thread plus one per further processor.
TEST_F(FileChecksum, FilesReadSideBySideShareTheHelpers) {
  Fake().processorCount = 4;
  const std::vector<uint8_t> bytes = RandomBytes(3 << 20, 8);
  const std::string contents(bytes.begin(), bytes.end());
  const char* names[] = {"A", "B", "C"};
  for (const char* name : names) AddFakeFile(name, contents);
  FileChecksumResult results[std::size(names)];
  std::vector<std::thread> threads;
  // Each thread writes only its own element of results, and these are read after the joins, so no
  // lock is needed. The index is captured by value because the loop goes on changing it.
  for (size_t i = 0; i < std::size(names); ++i)
    threads.emplace_back([&, i] { results[i] = FileChecksumSplitFrom(names[i], 1); });
  for (std::thread& thread : threads) thread.join();
  for (const FileChecksumResult& result : results) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.checksum, Oracle(kCrcStart, bytes.data(), bytes.size()));
  }
  // Three reading threads and three processors beyond the first allow six blocks at once. It is an
  // upper bound, since how far the threads overlap depends on their timing.
  EXPECT_LE(Fake().peakBlocks, static_cast<long>(std::size(names)) + 3);
  EXPECT_EQ(Fake().openFiles, 0);
  EXPECT_EQ(Fake().outstandingBlocks, 0);
}

TEST_F(FileChecksum, FailuresWhileSplitEndTheRun) {
  struct FailureCase {
    const char* what;
    int failReadAt;
    uint16_t sizeError;
    uint16_t code;
    const char* location;
  };
  const size_t size = 3 << 20;
  // 3 << 20 bytes are 48 full blocks and 48 bytes, so there are 49 reads and the last has position
  // 48.
  const int lastRead = static_cast<int>(BlockPattern(size).size()) - 1;
  const FailureCase cases[] = {
      {"first read", 0, 0, kDosReadFault, "checksum.read"},
      {"a read in the middle", 20, 0, kDosAccessDenied, "checksum.read"},
      {"last read", lastRead, 0, kDosGeneralFailure, "checksum.read"},
      {"size query", -1, kDosAccessDenied, kDosAccessDenied, "checksum.size"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetFakeDos();
    Fake().processorCount = 4;
    FakeFile& file = AddFakeFile("BIG", std::string(size, 'x'));
    file.failReadAt = c.failReadAt;
    file.readError = c.code;
    file.sizeError = c.sizeError;
    try {
      // Split from 1, the file is shared among readers. The catch stands in the calling thread, so
      // a failure met by another reader has to surface here too.
      FileChecksumSplitFrom("BIG", 1);
      ADD_FAILURE() << "no run-time error";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.code, c.code);
      EXPECT_STREQ(error.location, c.location);
    }
    EXPECT_EQ(Fake().openFiles, 0);
    EXPECT_EQ(Fake().outstandingBlocks, 0);
  }
}

// Data that ends before the size the open found is never a checksum: the
// close's code where it tells of the change (a writer cut the file), else a
// read fault of the file (DOS's close checks nothing). Reads that deliver
// less than asked are no end.
TEST_F(FileChecksum, DataEndingBeforeTheSizeOfTheOpenIsAFailureOfTheFile) {
  const size_t size = 3 << 20;
  // Stands for no cut, since 0 is a real case: the file emptied.
  const size_t kWhole = SIZE_MAX;
  // With blocks of 65535 bytes, (1 << 20) + 5 falls 21 bytes into the 17th block and shows as a
  // short read, while two whole blocks end with no short read at all. Where the close fails, its
  // code goes before the read fault.
  const struct {
    const char* what;
    size_t cutTo;  // after the first read; kWhole: not cut
    bool closeTells;
    uint16_t closeError;
    size_t maxRead;
    uint16_t status;
  } cases[] = {
      {"cut within a block, the close tells", (1 << 20) + 5, true, 0, SIZE_MAX, kDosSharingViolation},
      {"cut within a block, the close tells nothing", (1 << 20) + 5, false, 0, SIZE_MAX, kDosReadFault},
      {"cut at a block's end, the close tells nothing", 2 * kFileBlockSize, false, 0, SIZE_MAX,
       kDosReadFault},
      {"emptied, the close tells nothing", 0, false, 0, SIZE_MAX, kDosReadFault},
      {"cut, reads deliver less than asked, the close tells nothing", 100000, false, 0, 1000, kDosReadFault},
      {"cut, the close fails", (1 << 20) + 5, false, kDosAccessDenied, SIZE_MAX, kDosAccessDenied},
      {"whole, reads deliver less than asked", kWhole, false, 0, 1000, 0},
  };
  const std::vector<uint8_t> bytes = RandomBytes(size, 9);
  for (const auto& c : cases)
    for (const unsigned processors : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << processors << " processors");
      ResetFakeDos();
      Fake().processorCount = processors;
      Fake().closeTellsChanges = c.closeTells;
      Fake().maxReadSize = c.maxRead;
      FakeFile& file = AddFakeFile("F", std::string(bytes.begin(), bytes.end()));
      file.closeError = c.closeError;
      // The cut waits for the first read, when the open has already found the full size. Made
      // earlier, the shorter file would simply be a whole one.
      if (c.cutTo != kWhole)
        file.afterRead = [cutTo = c.cutTo](FakeFile& changed, int read) {
          if (read == 0) changed.contents.resize(cutTo);
        };
      const FileChecksumResult result = FileChecksumSplitFrom("F", 1);
      EXPECT_EQ(result.status, c.status);
      if (c.status == 0) {
        EXPECT_EQ(result.checksum, Oracle(kCrcStart, bytes.data(), bytes.size()));
      }
      EXPECT_EQ(Fake().openFiles, 0);
      EXPECT_EQ(Fake().outstandingBlocks, 0);
    }
}

}  // namespace

// SPDX-License-Identifier: MIT
// The POSIX platform layer's process on real pipes and terminals: errno as
// DOS codes, the current directory, and standard output. What must not touch
// this process (its standard output, its directory) runs in a forked child.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "support/dos.h"
#include "support/posix/dos_posix.h"
#include "test/test_util.h"

namespace {

// EEXIST is the row where all three uses differ: 31 for a read, 29 for a write, 80 for a change. A
// write gives 29 for every row but the two disk-full ones, which give 39.
TEST(PosixPlatform, ErrnoToDosCodes) {
  struct Case {
    int error;
    uint16_t read, write, change;
  };
  const Case cases[] = {
      {ENOENT, 2, 29, 2},      {ENOTDIR, 3, 29, 3}, {ELOOP, 3, 29, 3},    {ENAMETOOLONG, 3, 29, 3},
      {EMFILE, 4, 29, 4},      {ENFILE, 4, 29, 4},  {EACCES, 5, 29, 5},   {EPERM, 5, 29, 5},
      {EISDIR, 5, 29, 5},      {EBUSY, 32, 29, 32}, {ENOSPC, 39, 39, 39}, {EDQUOT, 39, 39, 39},
      {EIO, 30, 29, 29},       {EBADF, 6, 29, 6},   {EPIPE, 31, 29, 31},  {EINVAL, 31, 29, 31},
      {EOVERFLOW, 31, 29, 31}, {ENOMEM, 8, 29, 8},  {ESTALE, 31, 29, 31}, {EEXIST, 31, 29, 80},
      {EROFS, 5, 29, 5},       {0, 31, 29, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(DosCodeFromErrno(c.error, DosErrnoUse::kRead), c.read);
    EXPECT_EQ(DosCodeFromErrno(c.error, DosErrnoUse::kWrite), c.write);
    EXPECT_EQ(DosCodeFromErrno(c.error, DosErrnoUse::kChange), c.change);
  }
}

TEST(PosixPlatform, CurrentDirectoryIsNeverCut) {
  ScopedTempDir dir;
  // The current directory is reported with links resolved, so the expected path must start from
  // the resolved one, or a temporary directory behind a link would fail the comparison.
  char* real = realpath(dir.path.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  std::string deep = real;
  std::free(real);
  for (char c : {'a', 'b', 'c', 'd', 'e'}) {
    // Five parts of 71 bytes add 355, which passes 300 whatever the base, while each name stays
    // within the usual limit of 255.
    deep += "/" + std::string(70, c);
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  ASSERT_GT(deep.size(), 300u);
  EXPECT_EQ(RunInChild([&] {
              std::string directory;
              if (chdir(deep.c_str()) != 0 || DosCurrentDirectory(directory) != 0) return 1;
              if (directory != deep) return 2;
              // The string still holds the long path here, so this also shows that a shorter
              // result replaces it whole.
              if (chdir("/") != 0 || DosCurrentDirectory(directory) != 0 || directory != "/") return 3;
              return 0;
            }),
            0);
}

// Runs `body` in a child whose standard output is `fd`.
int WithStdout(int fd, const std::function<int()>& body) {
  return RunInChild([&] {
    // The redirect comes before DosStartup, so that startup and body see the same standard output;
    // 100 stays apart from the results the bodies return.
    if (dup2(fd, 1) != 1) return 100;
    DosStartup();
    return body();
  });
}

TEST(PosixOutput, RedirectedBytesGoOutUnchanged) {
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  const std::string bytes = "WEXIL \xFE \x9A\x81\r\n\x1A";
  // The child ends before anything is read, which works because these few bytes fit in the pipe's
  // buffer.
  EXPECT_EQ(WithStdout(pipes[1], [&] { return DosStdoutIsTerminal() || DosWriteStdout(bytes) != 0; }), 0);
  // While this process holds a write end, the read loop below would never see end of file and
  // would hang.
  close(pipes[1]);
  std::string out;
  char buffer[256];
  for (ssize_t got; (got = read(pipes[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(got));
  close(pipes[0]);
  EXPECT_EQ(out, bytes);
}

TEST(PosixOutput, ATerminalShowsUtf8) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios mode;
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  cfmakeraw(&mode);  // no CR added before LF
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
  // 99 tells a descriptor not recognised as a terminal from a failed write, which returns a DOS
  // code.
  EXPECT_EQ(
      WithStdout(slave, [] { return DosStdoutIsTerminal() ? DosWriteStdout("\xFE \x9A\x81\xE1\r\n") : 99; }),
      0);
  // The slave stays open here, so the master waits for what is still on its way.
  const std::string expected = "\xE2\x96\xA0 \xC3\x9C\xC3\xBC\xC3\x9F\r\n";
  std::string shown;
  char buffer[256];
  pollfd ready{master, POLLIN, 0};
  // A read may return only part of the text, so the loop gathers until all 12 expected bytes are
  // there, or gives up after ten seconds of silence.
  while (shown.size() < expected.size() && poll(&ready, 1, 10'000) == 1) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<size_t>(got));
  }
  close(slave);
  close(master);
  EXPECT_EQ(shown, expected);
}

TEST(PosixOutput, AClosedStdoutNeverTurnsIntoSuccess) {
  ScopedTempDir dir;
  const std::string path = dir.path + "/file.txt";
  ASSERT_TRUE(WriteTestFile(path, "x"));
  EXPECT_EQ(RunInChild([&] {
              // The lowest free descriptor goes to the next open, so without DosStartup filling
              // these gaps the file opened below could become standard output.
              close(0);
              close(1);
              DosStartup();
              if (fcntl(0, F_GETFD) < 0 || fcntl(1, F_GETFD) < 0) return 1;  // both taken again
              DosFile file;
              if (DosOpen(kDosCurrentDirectory, path, DosLink::kFollow, DosOpenMode::kRead, file) != 0 ||
                  file.handle <= 2)
                return 2;
              if (DosStdoutIsTerminal()) return 3;
              // The second write checks that the failure lasts and is not reported just once.
              if (DosWriteStdout("x") != 29 || DosWriteStdout("more") != 29) return 4;
              return 0;
            }),
            0);
}

}  // namespace

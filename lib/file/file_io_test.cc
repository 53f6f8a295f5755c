#include "lib/file/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "lib/testutil/temp_dir.h"

namespace mmlgw::file {
namespace {

// A folder to write test files into.
struct Files : testutil::TempDir {
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string file = path + "/" + name;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    return file;
  }
};

// Bytes that differ from one position to the next, so that a lost or doubled piece shows.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

TEST(ReadWholeFile, ContentsAcrossReadsAndUpToTheLimit) {
  Files dir;
  const std::string big = Pattern(3 * 65536 + 1);  // more than one read takes
  const std::string file = dir.Write("big", big);
  EXPECT_EQ(ReadWholeFile(file).value(), big);
  EXPECT_EQ(ReadWholeFile(file, 4096).value(), big.substr(0, 4096));
  EXPECT_EQ(ReadWholeFile(file, big.size()).value(), big);
  EXPECT_EQ(ReadWholeFile(dir.Write("empty", "")).value(), "");
}

TEST(ReadWholeFile, SaysWhichStepFailed) {
  Files dir;
  const auto missing = ReadWholeFile(dir.path + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, ReadError::Step::kOpen);
  EXPECT_EQ(missing.error().err, ENOENT);
  // A folder opens; only reading it fails.
  const auto folder = ReadWholeFile(dir.path);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().step, ReadError::Step::kRead);
  EXPECT_EQ(folder.error().err, EISDIR);
}

std::atomic<int> g_signals{0};
void CountSignal(int) { ++g_signals; }

// A writer blocked on a full pipe that a signal interrupts gets a short count, or EINTR when
// nothing had gone yet; every byte must still arrive once, in order.
TEST(WriteAll, GoesOnAfterSignalsAndShortWrites) {
  struct sigaction action {};
  action.sa_handler = CountSignal;  // no SA_RESTART: the write returns early
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string data = Pattern(4 << 20);
  const pthread_t writer = ::pthread_self();
  g_signals = 0;
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      ::pthread_kill(writer, SIGUSR1);
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
  });
  EXPECT_TRUE(WriteAll(pipe_fds[1], data));
  ::close(pipe_fds[1]);
  reader.join();
  ::close(pipe_fds[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GT(g_signals.load(), 0);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST(WriteAllAt, WritesAtTheOffsetAndLeavesTheDescriptorsOwn) {
  Files dir;
  const std::string file = dir.Write("f", "abcdef");
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 1, SEEK_SET), 1);
  EXPECT_TRUE(WriteAllAt(fd, "XYZ", 2));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 1);
  EXPECT_TRUE(WriteAll(fd, "-"));
  ::close(fd);
  EXPECT_EQ(ReadWholeFile(file).value(), "a-XYZf");
}

TEST(WriteAll, FailuresKeepTheirErrno) {
  Files dir;
  const int read_only = ::open(dir.Write("r", "x").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  errno = 0;
  EXPECT_FALSE(WriteAll(read_only, "y"));
  EXPECT_EQ(errno, EBADF);
  ::close(read_only);

  // The peer has gone: without MSG_NOSIGNAL, SIGPIPE would end this test program.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ::close(pair[1]);
  errno = 0;
  EXPECT_FALSE(SendAll(pair[0], "z"));
  EXPECT_EQ(errno, EPIPE);
  ::close(pair[0]);
}

}  // namespace
}  // namespace mmlgw::file

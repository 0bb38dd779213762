#include "helper/close_on_exec.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Descriptors opened the way a library might (without the flag) are all marked; standard
// input, output and error stay inheritable.
TEST(CloseOnExec, MarksEveryDescriptorAboveStandardError) {
  int p[2], s[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  const int fds[] = {p[0], p[1], s[0], s[1], null_fd};
  for (int fd : fds) ASSERT_FALSE(close_on_exec(fd));
  EXPECT_TRUE(mark_all_close_on_exec());
  for (int fd : fds) EXPECT_TRUE(close_on_exec(fd)) << fd;
  for (int fd : {0, 1, 2}) EXPECT_FALSE(close_on_exec(fd)) << fd;
  for (int fd : fds) ::close(fd);
}

}  // namespace

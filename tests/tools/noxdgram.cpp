// Records datagrams: binds a Unix datagram socket at PATH and appends each datagram it
// receives, followed by a line feed, to FILE. Stands in for the service manager's notify
// socket and for /dev/log in the end-to-end tests (inside tests/sandbox only).
//
//   noxdgram PATH FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: noxdgram PATH FILE\n");
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof addr.sun_path) {
    std::fprintf(stderr, "noxdgram: path too long\n");
    return 2;
  }
  std::strcpy(addr.sun_path, argv[1]);
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (out < 0 || s < 0) {
    std::perror("noxdgram");
    return 1;
  }
  unlink(argv[1]);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("noxdgram: bind");
    return 1;
  }
  chmod(argv[1], 0666);  // syslog(3) clients of any user may write
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(s, buf, sizeof buf - 1, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("noxdgram: recv");
      return 1;
    }
    buf[n] = '\n';
    if (write(out, buf, static_cast<size_t>(n) + 1) < 0) return 1;
  }
}

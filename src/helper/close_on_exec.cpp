/*
 * Marks every descriptor above 2 close-on-exec: in one kernel call where that is supported,
 * otherwise one at a time from the process's own descriptor listing.
 */
#include "helper/close_on_exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

bool mark_all_close_on_exec() {
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
#endif
  // Older kernels: every open descriptor, as the process lists them.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) dir = ::opendir("/dev/fd");
  if (!dir) return false;
  const int own = ::dirfd(dir);
  bool all = true;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // Skips ".", ".." and any other non-numeric name, the standard streams, and the listing's own
    // descriptor, which closedir closes anyway.
    if (*end != '\0' || end == e->d_name || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags < 0 || (flags & FD_CLOEXEC)) continue;
    if (::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC) != 0) all = false;
  }
  ::closedir(dir);
  return all;
}

/*
 * Compares the device and inode named in JOURNAL_STREAM with those fstat reports for the
 * descriptor.
 */
#include "service/journal_stream.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace service {

bool is_journal_stream(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long dev = 0, ino = 0;
  char rest = 0;
  // A third conversion means text follows the inode, so "8:1234x" is refused.
  if (std::sscanf(stream, "%llu:%llu%c", &dev, &ino, &rest) != 2) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return dev == static_cast<unsigned long long>(st.st_dev) && ino == static_cast<unsigned long long>(st.st_ino);
}

}  // namespace service

/*
 * Writes a whole file under its final name only by renaming a finished, synced temporary file
 * beside it, follows a symbolic link to the file it names, and clears temporaries an interrupted
 * write left; remove_stale_temps matches the name pattern replace_file creates.
 */
#include "helper/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Examples: "a" gives ".", "/a" gives "/", "/etc/nox/a" gives "/etc/nox".
std::string parent_dir(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The rename itself lives in the directory; without this a crash may forget it.
void sync_dir(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that cannot be opened is passed over; the replace still counts as done.
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool write_all(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

bool replace_file(const std::string& path, mode_t mode, const std::function<bool(int fd)>& fill) {
  std::string tmpl = path + ".XXXXXX";
  // mkostemp rewrites the six X's in place, so it needs a writable, terminated copy of the name.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  // Close-on-exec: the agent starts scripts and must not hand them this descriptor.
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  errno = 0;
  // errno is cleared so that a fill failing without a system error leaves 0 for the caller.
  bool ok = fchmod(fd, mode) == 0 && fill(fd) && fsync(fd) == 0;
  // close is evaluated first, so the descriptor is closed whether or not the steps before it
  // worked.
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(name.data(), path.c_str()) == 0;
  if (!ok) {
    const int why = errno;  // the caller may report it
    unlink(name.data());
    errno = why;
    return false;
  }
  sync_dir(parent_dir(path));
  return true;
}

bool replace_file(const std::string& path, const std::string& bytes, mode_t mode) {
  return replace_file(path, mode, [&bytes](int fd) { return write_all(fd, bytes.data(), bytes.size()); });
}

std::string link_target(const std::string& path) {
  struct stat st {};
  // A missing path or one that is not a link comes back unchanged, so a first save creates the
  // file under the given name.
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return std::string();
  return resolved;
}

int remove_stale_temps(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string dir = parent_dir(path);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // Example: for "/etc/nox/Noxguard.conf" the prefix is "Noxguard.conf.", and
    // "Noxguard.conf.a1B2c3" matches by length and by characters.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool pattern = true;  // the six characters mkstemp puts in place of XXXXXX
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
      const char c = name[i];
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) pattern = false;
    }
    if (!pattern) continue;
    const std::string full = dir + "/" + name;
    struct stat st {};
    // lstat keeps links and directories of such a name out; only regular files are unlinked and
    // counted.
    if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(full.c_str()) == 0) ++removed;
  }
  closedir(d);
  return removed;
}

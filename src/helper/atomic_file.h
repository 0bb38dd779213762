// Replacing a file so that a reader, a crash or a full disk never meets it half written:
// the new content goes to a temporary file in the same directory, is synced, and only then
// renamed over the old name.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// fill writes the content to the descriptor it is given and says whether that worked.
// The file gets exactly `mode`, whatever the umask. On any failure the old file (if any) is
// left as it was, no temporary file remains, and the result is false with errno saying why
// (0 when fill failed without a system error).
bool replace_file(const std::string& path, mode_t mode, const std::function<bool(int fd)>& fill);
bool replace_file(const std::string& path, const std::string& bytes, mode_t mode);

// Writes all of data, retrying after interruptions and short writes.
bool write_all(int fd, const char* data, std::size_t len);

// The file a path names: the path itself when it is not a symbolic link (or does not
// exist), otherwise the file the link leads to, every link followed. Empty, with errno set,
// when the link leads nowhere. Writing to the target keeps the link in place.
std::string link_target(const std::string& path);

// Removes what an interrupted replace_file of path left behind: regular files in path's
// folder named path's file name, ".", and six letters or digits. Returns how many went.
int remove_stale_temps(const std::string& path);

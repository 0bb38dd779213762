/*
 * Keeps, for each uid, the time its last line was written and how many refusals since then are
 * still unwritten. refused writes a line at once or adds to the count. due is called each cycle:
 * it writes the counts whose minute is over and forgets uids with nothing counted.
 */
#include "ipc/refusal_log.h"

namespace ipc {

std::string RefusalLog::count_line(uid_t uid, unsigned long count) {
  return "IPC(Server): refused " + std::to_string(count) + " more control connections from uid " +
         std::to_string(static_cast<unsigned long>(uid)) + " in the last minute";
}

std::string RefusalLog::refused(uid_t uid, std::time_t now) {
  auto found = entries_.find(uid);
  // A new uid starts a full minute back, so its first refusal is written at once.
  if (found == entries_.end()) found = entries_.emplace(uid, Entry{now - kQuietSeconds, 0}).first;
  Entry& e = found->second;
  // A clock set back must not silence the uid until it catches up.
  if (now < e.last_line) e.last_line = now;
  const bool quiet = now - e.last_line >= kQuietSeconds;
  if (quiet && e.unwritten == 0) {
    e = Entry{now, 0};
    return "IPC(Server): refused a control connection from uid " + std::to_string(static_cast<unsigned long>(uid));
  }
  ++e.unwritten;
  // Refusals at 0, 10, 20 and 65 give one line, then nothing, nothing, and at 65 a line counting
  // 3.
  if (!quiet) return {};
  const std::string line = count_line(uid, e.unwritten);
  e = Entry{now, 0};
  return line;
}

std::vector<std::string> RefusalLog::due(std::time_t now) {
  std::vector<std::string> lines;
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = it->second;
    if (now < e.last_line) e.last_line = now;
    if (now - e.last_line < kQuietSeconds) {
      ++it;
      continue;
    }
    if (e.unwritten == 0) {
      it = entries_.erase(it);  // quiet for a minute: the next refusal is written at once
      continue;
    }
    lines.push_back(count_line(it->first, e.unwritten));
    e = Entry{now, 0};
    ++it;
  }
  return lines;
}

bool RefusalLog::pending() const {
  for (const auto& entry : entries_)
    if (entry.second.unwritten != 0) return true;
  return false;
}

}  // namespace ipc

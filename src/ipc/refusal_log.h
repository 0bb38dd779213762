// How refused control connections reach the event log: the first refusal of a user id is
// written at once; further ones from that id are counted and written as one line once a
// minute has passed since its last line. A flood of refused peers cannot push the rest
// out of the log.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace ipc {

class RefusalLog {
 public:
  static constexpr std::time_t kQuietSeconds = 60;

  // A peer of this uid was refused at `now`: the line to write now, or empty.
  std::string refused(uid_t uid, std::time_t now);
  // The count lines whose minute is over at `now`.
  std::vector<std::string> due(std::time_t now);
  // Refusals are counted that no line has told yet.
  bool pending() const;

 private:
  struct Entry {
    std::time_t last_line = 0;
    unsigned long unwritten = 0;  // refusals since last_line
  };
  static std::string count_line(uid_t uid, unsigned long count);

  std::map<uid_t, Entry> entries_;
};

}  // namespace ipc

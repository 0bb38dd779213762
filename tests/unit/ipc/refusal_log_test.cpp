#include "ipc/refusal_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ipc::RefusalLog;

std::string first(unsigned long uid) { return "IPC(Server): refused a control connection from uid " + std::to_string(uid); }
std::string more(unsigned long n, unsigned long uid) {
  return "IPC(Server): refused " + std::to_string(n) + " more control connections from uid " + std::to_string(uid) +
         " in the last minute";
}

// Each step is a refusal (uid >= 0) or a look at due lines (uid < 0) at a time; the lines
// written are collected in order.
TEST(RefusalLog, OneLineAMinutePerUidWithACount) {
  struct Step {
    long uid;
    std::time_t at;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> lines;
  } cases[] = {
      {"the first is written, the rest counted once the minute is over",
       {{1000, 0}, {1000, 1}, {1000, 59}, {-1, 59}, {-1, 60}, {-1, 200}},
       {first(1000), more(2, 1000)}},
      {"a refusal after the minute writes the count at once",
       {{1000, 0}, {1000, 30}, {1000, 61}, {1000, 62}, {-1, 121}},
       {first(1000), more(2, 1000), more(1, 1000)}},
      {"each uid on its own",
       {{1000, 0}, {1001, 1}, {1000, 2}, {-1, 61}},
       {first(1000), first(1001), more(1, 1000)}},
      {"after a quiet minute the next refusal reads as a first one",
       {{1000, 0}, {-1, 61}, {1000, 100}},
       {first(1000), first(1000)}},
      {"a clock set back does not silence a uid for longer",
       {{1000, 1000}, {1000, 10}, {-1, 71}},
       {first(1000), more(1, 1000)}},
  };
  for (const auto& c : cases) {
    RefusalLog log;
    std::vector<std::string> lines;
    for (const auto& s : c.steps) {
      if (s.uid >= 0) {
        const std::string line = log.refused(static_cast<uid_t>(s.uid), s.at);
        if (!line.empty()) lines.push_back(line);
      } else {
        for (const auto& l : log.due(s.at)) lines.push_back(l);
      }
    }
    EXPECT_EQ(lines, c.lines) << c.what;
  }
}

TEST(RefusalLog, AFloodIsAFewLines) {
  RefusalLog log;
  int lines = 0;
  for (int i = 0; i < 3000; ++i) lines += !log.refused(1000, i / 100).empty();  // 3,000 in 30 s
  for (std::time_t t = 30; t < 200; ++t) lines += static_cast<int>(log.due(t).size());
  EXPECT_EQ(lines, 2);
}

}  // namespace

// The start list: steps start in order; a failure stops the failing step and everything
// before it, last first; the orderly stop walks the whole list backwards once.
#include "start_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Three steps that write "start:<n>" and "stop:<n>"; step `failing` (1-based, 0 for none)
// refuses to start.
StartSteps three_steps(Lines& journal, int failing) {
  StartSteps steps;
  for (int n = 1; n <= 3; ++n) {
    const std::string name = std::to_string(n);
    steps.add(
        "step " + name,
        [&journal, name, n, failing] {
          journal.push_back("start:" + name);
          return n != failing;
        },
        [&journal, name] { journal.push_back("stop:" + name); });
  }
  return steps;
}

TEST(StartSteps, AFailureUndoesTheFailingStepAndEveryEarlierOneInReverse) {
  struct Case {
    int failing;
    bool started;
    Lines journal;  // of the start
    std::string failed_step;
  };
  const Case cases[] = {
      {0, true, {"start:1", "start:2", "start:3"}, ""},
      {1, false, {"start:1", "stop:1"}, "step 1"},
      {2, false, {"start:1", "start:2", "stop:2", "stop:1"}, "step 2"},
      {3, false, {"start:1", "start:2", "start:3", "stop:3", "stop:2", "stop:1"}, "step 3"},
  };
  for (const auto& c : cases) {
    Lines journal;
    StartSteps steps = three_steps(journal, c.failing);
    EXPECT_EQ(c.started, steps.start_all()) << "failing " << c.failing;
    EXPECT_EQ(c.journal, journal) << "failing " << c.failing;
    EXPECT_EQ(c.failed_step, steps.failed_step());
    // After a failed start nothing is left to stop.
    if (!c.started) {
      journal.clear();
      steps.stop_all();
      EXPECT_TRUE(journal.empty()) << "failing " << c.failing;
    }
  }
}

TEST(StartSteps, TheStopWalksTheListBackwardsOnce) {
  Lines journal;
  StartSteps steps = three_steps(journal, 0);
  ASSERT_TRUE(steps.start_all());
  EXPECT_EQ(3u, steps.started());
  journal.clear();
  steps.stop_all();
  EXPECT_EQ((Lines{"stop:3", "stop:2", "stop:1"}), journal);
  EXPECT_EQ(0u, steps.started());
  steps.stop_all();  // the destructor's stop after OnExit's finds nothing more
  EXPECT_EQ(3u, journal.size());
}

TEST(StartSteps, StepsWithoutAStopAreSkippedOnTheWayBack) {
  Lines journal;
  StartSteps steps;
  steps.add("a", [&] { return journal.push_back("start:a"), true; }, [&] { journal.push_back("stop:a"); });
  steps.add("b", [&] { return journal.push_back("start:b"), true; });
  steps.add("c", [&] { return journal.push_back("start:c"), false; }, [&] { journal.push_back("stop:c"); });
  EXPECT_FALSE(steps.start_all());
  EXPECT_EQ((Lines{"start:a", "start:b", "start:c", "stop:c", "stop:a"}), journal);
}

}  // namespace

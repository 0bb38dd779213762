#include "config_reload.h"

#include <gtest/gtest.h>

#include "helper/noxconfig.h"
#include "model/tree.h"
#include "shutdown/sequence_facts.h"

namespace {

using Outcome = CfgLoadReport::Outcome;
using Level = ReloadPlan::Level;

CfgLoadReport report_of(Outcome outcome, int line, const char* reason) {
  CfgLoadReport r;
  r.outcome = outcome;
  r.line = line;
  r.reason = reason;
  return r;
}

TEST(ConfigReload, PlanAtStartAndOnSighup) {
  const struct {
    bool at_start;
    CfgLoadReport report;
    bool use_loaded, use_defaults, keep_rejected, write_defaults, stop_start;
    Level level;
    const char* line;
  } cases[] = {
      {true, report_of(Outcome::Loaded, 0, ""), true, false, false, false, false, Level::None, ""},
      {false, report_of(Outcome::Loaded, 0, ""), true, false, false, false, false, Level::None, ""},
      {true, report_of(Outcome::Missing, 0, "not found"), false, true, false, true, false, Level::None, ""},
      {true, report_of(Outcome::Unreadable, 0, "dangling symbolic link"), false, false, false, false, true,
       Level::Error, "Noxguard.conf: dangling symbolic link; the agent does not start"},
      {true, report_of(Outcome::Refused, 12, "mismatched tag"), false, true, true, true, false, Level::Error,
       "Noxguard.conf:12: mismatched tag; it was kept as Noxguard.conf.bad and replaced by the defaults"},
      {false, report_of(Outcome::Refused, 12, "mismatched tag"), false, false, false, false, false, Level::Error,
       "Noxguard.conf:12: mismatched tag; the running configuration is kept"},
      {false, report_of(Outcome::Unreadable, 0, "is a directory"), false, false, false, false, false, Level::Error,
       "Noxguard.conf: is a directory; the running configuration is kept"},
      {false, report_of(Outcome::Missing, 0, "not found"), false, false, false, false, false, Level::Error,
       "Noxguard.conf: not found; the running configuration is kept"},
  };
  for (const auto& c : cases) {
    const ReloadPlan p = plan_reload(c.at_start, c.report);
    const std::string what = std::string(c.at_start ? "start " : "reload ") + c.report.reason;
    EXPECT_EQ(p.use_loaded, c.use_loaded) << what;
    EXPECT_EQ(p.use_defaults, c.use_defaults) << what;
    EXPECT_EQ(p.keep_rejected, c.keep_rejected) << what;
    EXPECT_EQ(p.write_defaults, c.write_defaults) << what;
    EXPECT_EQ(p.stop_start, c.stop_start) << what;
    EXPECT_EQ(p.level, c.level) << what;
    EXPECT_EQ(p.line, c.line) << what;
  }
}

TEST(ConfigReload, ProblemLinesAndSummary) {
  CfgLoadReport r;
  r.problems = {{7, "Remote without a name skipped"}, {0, "something without a line"}};
  EXPECT_EQ(problem_lines(r), (std::vector<std::string>{"Noxguard.conf:7: Remote without a name skipped",
                                                        "Noxguard.conf: something without a line"}));

  NOXConfig cfg("host");
  cfg.set_shut_delay(30);
  Non_Cluster root("", nullptr);
  EXPECT_EQ(reload_summary(cfg, root), "Noxguard.conf reloaded: 0 remotes, 0 clusters, Action Shutdown, ShutDelay 30s");
  root.addRemote("a", "", "", "Master");
  auto c = root.addCluster("rack");
  c->addRemote("b", "", "", "Master");
  c->addRemote("d", "", "", "Master");
  cfg.set_action(2);
  EXPECT_EQ(reload_summary(cfg, root), "Noxguard.conf reloaded: 3 remotes, 1 cluster, Action Sleep, ShutDelay 30s");
  EXPECT_EQ(reload_summary(cfg, root, "the shutdown sequence continues, 8 s left"),
            "Noxguard.conf reloaded: 3 remotes, 1 cluster, Action Sleep, ShutDelay 30s; "
            "the shutdown sequence continues, 8 s left");
}

// How a running sequence goes on, as the reload's summary says it.
TEST(ConfigReload, TheSummaryTellsHowARunningSequenceGoesOn) {
  struct Case {
    int stage;
    long long left;
    int rehearsal_stage;
    long long rehearsal_left;
    const char* text;
  };
  const Case cases[] = {
      {0, -1, 0, -1, ""},
      {2, 8, 0, -1, "the shutdown sequence continues, 8 s left"},
      {3, 5, 0, -1, "the shutdown sequence continues, its script has 5 s left"},
      {4, -1, 0, -1, "the shutdown sequence continues, the protective action is under way"},
      {1, -1, 0, -1, "the shutdown sequence continues"},
      {0, -1, 2, 12, "the shutdown rehearsal continues, 12 s left"},
      {2, 3, 2, 12, "the shutdown sequence continues, 3 s left"},
  };
  for (const auto& c : cases) {
    status::SequenceFacts f;
    f.known = true;
    f.stage = c.stage;
    f.seconds_left = c.left;
    f.rehearsal_stage = c.rehearsal_stage;
    f.rehearsal_seconds_left = c.rehearsal_left;
    EXPECT_EQ(sequence_goes_on_text(f), c.text) << c.stage << "/" << c.rehearsal_stage;
  }
}

}  // namespace

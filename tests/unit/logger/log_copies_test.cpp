#include "logger/log_copies.h"

#include <syslog.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "helper/line_lane.h"
#include "support/log_capture.h"
#include "logger/log_ops.h"
#include "logger/noxlogger.h"

namespace {

const auto* const kWxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

struct SyslogLine {
  int priority;
  std::string text;
};
std::vector<SyslogLine>* g_lines = nullptr;
void record(int priority, const std::string& text) {
  if (g_lines) g_lines->push_back({priority, text});
}

// A logger on a scratch file with the syslog copies going to `lines_`.
class LogCopiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/log_copies_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    g_lines = &lines_;
    log_copies::set_syslog_writer(record);
    log_copies::set_syslog_enabled(true);
    logger_ = std::make_unique<NOXLogger>(wxLog::GetActiveTarget(), (dir_ / "Noxguard.txt").string());
    wxLog::SetActiveTarget(logger_.get());
  }
  void TearDown() override {
    logger_.reset();
    log_copies::set_syslog_writer(nullptr);
    log_copies::set_syslog_enabled(true);
    log_copies::set_stderr_copy(false);
    debug_mode = false;
    g_lines = nullptr;
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::unique_ptr<NOXLogger> logger_;
  std::vector<SyslogLine> lines_;
};

TEST_F(LogCopiesTest, EveryRecordReachesSyslogWithThePriorityOfItsLevelAndNoStamp) {
  debug_mode = true;
  wxLogError("Create communication server failed");
  wxLogWarning("Noxguard.conf:3: unknown element");
  wxLogMessage("Connect to %s", "UPS 1");
  log_debug("Send data to UPS 1");
  log_connect("100%s");  // a name is never a format, here neither
  ASSERT_EQ(5u, lines_.size());
  const std::vector<SyslogLine> expected = {{LOG_ERR, "Create communication server failed"},
                                            {LOG_WARNING, "Noxguard.conf:3: unknown element"},
                                            {LOG_INFO, "Connect to UPS 1"},
                                            {LOG_DEBUG, "Send data to UPS 1"},
                                            {LOG_INFO, "Connect to 100%s"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].priority, lines_[i].priority) << i;
    EXPECT_EQ(expected[i].text, lines_[i].text) << i;
  }
}

TEST_F(LogCopiesTest, ControlCharactersAreEscapedAsInTheFile) {
  wxLogMessage("Connect to %s", "a\nforged line");
  ASSERT_EQ(1u, lines_.size());
  EXPECT_EQ("Connect to a\\nforged line", lines_[0].text);
}

TEST_F(LogCopiesTest, TheSettingSwitchesTheCopiesOffButNotTheFile) {
  log_copies::set_syslog_enabled(false);
  wxLogMessage("Noxguard start successful");
  EXPECT_TRUE(lines_.empty());
  logger_.reset();
  std::FILE* f = std::fopen((dir_ / "Noxguard.txt").c_str(), "r");
  ASSERT_NE(nullptr, f);
  char buf[256] = {};
  ASSERT_NE(nullptr, std::fgets(buf, sizeof buf, f));
  std::fclose(f);
  EXPECT_NE(std::string::npos, std::string(buf).find("Noxguard start successful"));
}

TEST_F(LogCopiesTest, RecordsSuppressedForTheThreadReachNeitherSyslogNorTheFile) {
  {
    wxLogNull quiet;
    wxLogMessage("during a reload");
  }
  EXPECT_TRUE(lines_.empty());
}

TEST_F(LogCopiesTest, TheLastErrorIsKeptForTheStartReport) {
  wxLogError("Create control channel server failed: %s", "/opt/nox/nox.ipc: No such file or directory");
  wxLogMessage("a later message line");
  EXPECT_EQ("Create control channel server failed: /opt/nox/nox.ipc: No such file or directory",
            log_copies::last_error());
}

TEST_F(LogCopiesTest, ForegroundCopiesFinishedLinesToStandardError) {
  testing::internal::CaptureStderr();
  wxLogMessage("before the switch");
  log_copies::set_stderr_copy(true);
  wxLogWarning("careful");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string::npos, said.find("before the switch")) << said;
  EXPECT_NE(std::string::npos, said.find("]: Warning: careful\n")) << said;
}

// With the writers running, a syslog that stops reading holds up nobody who logs: the
// records wait, or are dropped and counted; once it reads again the count comes first.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::vector<SyslogLine> lines;
};
Gate* g_gate = nullptr;
void blocking_record(int priority, const std::string& text) {
  std::unique_lock<std::mutex> g(g_gate->m);
  g_gate->cv.wait(g, [] { return g_gate->open; });
  g_gate->lines.push_back({priority, text});
}

TEST_F(LogCopiesTest, AStalledSyslogHoldsUpNobodyAndIsToldWhatItLost) {
  static Gate gate;  // outlives a writer left behind
  g_gate = &gate;
  const auto open_gate = [] {
    std::lock_guard<std::mutex> g(gate.m);
    gate.open = true;
    gate.cv.notify_all();
  };
  // However the test ends, the writer is let go and stopped.
  struct Cleanup {
    std::function<void()> open;
    ~Cleanup() {
      open();
      log_copies::stop_writers(std::chrono::seconds(5));
    }
  } cleanup{open_gate};
  log_copies::set_syslog_writer(blocking_record);
  log_copies::start_writers();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3000; ++i) wxLogMessage("change %d", i);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_GT(log_copies::syslog_dropped(), 0u);
  ASSERT_TRUE(logger_->flush_file());
  EXPECT_EQ(0u, logger_->dropped()) << "the file lost lines";
  open_gate();
  ASSERT_TRUE(log_copies::flush_writers(std::chrono::seconds(5)));
  wxLogMessage("newest");
  ASSERT_TRUE(log_copies::flush_writers(std::chrono::seconds(5)));
  std::lock_guard<std::mutex> g(gate.m);
  ASSERT_GE(gate.lines.size(), 3u);
  const std::size_t kept = gate.lines.size() - 2;  // before the count and the newest line
  for (std::size_t i = 0; i < kept; ++i) EXPECT_EQ("change " + std::to_string(i), gate.lines[i].text);
  EXPECT_EQ(gate.lines[kept].text,
            "Dropped " + with_thousands(3000 - kept) + " lines for syslog: it did not take them in time");
  EXPECT_EQ(gate.lines[kept].priority, LOG_WARNING);
  EXPECT_EQ(gate.lines.back().text, "newest");
}

TEST(LogCopies, NoWriterNoSyslog) {
  // Without the agent's own writer (tests, tools) a record goes nowhere but its target.
  std::vector<SyslogLine> lines;
  g_lines = &lines;
  log_copies::set_syslog_writer(nullptr);
  log_copies::copy_record(wxLOG_Error, "x", wxLogRecordInfo());
  EXPECT_TRUE(lines.empty());
  log_copies::set_syslog_writer(record);
  log_copies::copy_record(wxLOG_Error, "x", wxLogRecordInfo());
  EXPECT_EQ(1u, lines.size());
  log_copies::set_syslog_writer(nullptr);
  g_lines = nullptr;
}

}  // namespace

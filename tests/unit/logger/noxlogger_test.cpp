/*
 * Drives NOXLogger through wxLog the way the application does. Each test installs a logger on a
 * file in a fresh temporary directory as the active wx target, logs through the wx macros or the
 * log_ops helpers, then destroys the logger and reads the file back. Together the tests fix the
 * stamped line format, the 0644 mode, line counting and trimming, debug mode, the refusal of paths
 * that are not a plain regular file, writes that come from other threads, restoring the previous
 * target, and escaping of control characters. NOXLoggerFileRulesTest sends refusal reports to a
 * local vector so that they can be counted.
 */
#include "logger/noxlogger.h"

#include "logger/log_ops.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Registering at namespace scope runs the call during static initialization, before any test
// starts; gtest takes ownership of the environment object.
const auto* const kWxEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

namespace fs = std::filesystem;

// Lines come back without their line feeds; a file that is missing or cannot be read gives an
// empty vector, because the stream fails at once.
std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Writes lines "old 1" to "old N", each ending in a line feed; they have no "]: " prefix, so
// body() returns them whole.
void write_numbered(const fs::path& file, int count) {
  std::ofstream out(file);
  for (int i = 1; i <= count; ++i) out << "old " << i << "\n";
}

// Zero-padded fixed-width fields make string order match time order, so the first test can bracket
// each line's stamp between two of these.
std::string local_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "[%Y/%m/%d %H:%M:%S]", &tm);
  return buf;
}

// Text after the "[stamp]: " prefix.
std::string body(const std::string& line) {
  // A line without the prefix comes back unchanged; only the first "]: " is cut, so a message that
  // itself contains "]: " keeps its text.
  auto pos = line.find("]: ");
  return pos == std::string::npos ? line : line.substr(pos + 3);
}

class NOXLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so after the call tmpl names the created directory.
    char tmpl[] = "/tmp/noxlogger_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    file_ = dir_ / "Noxguard.txt";
  }
  void TearDown() override {
    // The logger is destroyed first so that it writes pending records and gives back the previous
    // target before its directory is removed; debug_mode is global, so it is reset for the next
    // test.
    logger_.reset();
    debug_mode = false;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Installs a logger on `path` as the active target, as the application does.
  NOXLogger& start(const fs::path& path) {
    // The current active target is passed in; the destruction test expects stop() to make it
    // active again.
    logger_ = std::make_unique<NOXLogger>(wxLog::GetActiveTarget(), path.string());
    wxLog::SetActiveTarget(logger_.get());
    return *logger_;
  }
  NOXLogger& start() { return start(file_); }
  void stop() { logger_.reset(); }

  static void log_lines(int count) {
    // Numbered messages let the trim cases check, by number, which lines survived.
    for (int i = 1; i <= count; ++i) wxLogMessage("new %d", i);
  }

  // Used to check that trimming leaves no temporary or backup file next to the log.
  std::vector<fs::path> other_files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path() != file_) out.push_back(e.path());
    return out;
  }

  fs::path dir_;
  fs::path file_;
  std::unique_ptr<NOXLogger> logger_;
};

TEST_F(NOXLoggerTest, WritesStampedLinesWithLevelWords) {
  start();
  const std::string before = local_stamp();
  wxLogMessage("Noxguard start successful");
  wxLogWarning("careful");
  wxLogError("Create communication server failed");
  const std::string after = local_stamp();
  stop();

  auto lines = read_lines(file_);
  ASSERT_EQ(3u, lines.size());
  const std::regex shape(R"(\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\]: .*)");
  for (const auto& line : lines) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    // The stamp is the fixed-width prefix, the same length as a local_stamp() result.
    const std::string stamp = line.substr(0, before.size());
    EXPECT_TRUE(stamp >= before && stamp <= after) << stamp << " not in " << before << ".." << after;
  }
  EXPECT_EQ("Noxguard start successful", body(lines[0]));
  // Warnings and errors carry a level word before the text; plain messages carry none.
  EXPECT_EQ("Warning: careful", body(lines[1]));
  EXPECT_EQ("Error: Create communication server failed", body(lines[2]));
}

TEST_F(NOXLoggerTest, CreatesAnAbsentFileWithMode0644WhateverTheUmask) {
  // With a cleared umask, default creation would give 0666, so an exact 0644 result can only come
  // from the logger's own mode.
  const mode_t saved = umask(0);  // as the daemon runs
  start();
  umask(saved);
  EXPECT_EQ(0u, logger_->line_count());
  log_connect("ups-a");
  EXPECT_EQ(1u, logger_->line_count());
  stop();
  struct stat st {};
  ASSERT_EQ(0, stat(file_.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
  EXPECT_EQ(1u, read_lines(file_).size());
}

TEST_F(NOXLoggerTest, AppendsToAndCountsAnExistingFile) {
  // 950 lines is below the limit, so opening only counts them and keeps them all.
  write_numbered(file_, 950);
  start();
  EXPECT_EQ(950u, logger_->line_count());
  wxLogMessage("next");
  stop();
  auto lines = read_lines(file_);
  ASSERT_EQ(951u, lines.size());
  EXPECT_EQ("old 1", lines.front());
  EXPECT_EQ("next", body(lines.back()));
}

TEST_F(NOXLoggerTest, TrimsTheOldestHundredLinesPastAThousand) {
  struct Case {
    int existing;
    int logged;
    size_t lines;       // in the file afterwards
    std::string first;  // the oldest line kept
  } cases[] = {
      {0, 1000, 1000, "new 1"},    // exactly 1000: no trim yet
      {0, 1001, 901, "new 101"},   // the 1001st line trims
      {950, 51, 901, "old 101"},   // the trimmed lines are the oldest ones
      {0, 1006, 906, "new 101"},   // lines after a trim land in the trimmed file
      {1200, 1, 901, "old 301"},   // a long file is cut at once to the newest 901 lines...
      {1200, 3, 903, "old 301"},   // ...and later lines are plain appends
  };
  // Worked case {1200, 1}: opening counts 1001 lines, and the first new line cuts the file to the
  // newest 900 old lines (old 301 to old 1200) plus "new 1", giving 901.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.existing) + " + " + std::to_string(c.logged));
    fs::remove(file_);
    if (c.existing > 0) write_numbered(file_, c.existing);
    start();
    log_lines(c.logged);
    EXPECT_EQ(c.lines, logger_->line_count());
    stop();
    auto lines = read_lines(file_);
    ASSERT_EQ(c.lines, lines.size());
    // Surviving old lines are compared whole and new lines by their body.
    EXPECT_EQ(c.first, lines.front().substr(0, 4) == "old " ? lines.front() : body(lines.front()));
    EXPECT_EQ("new " + std::to_string(c.logged), body(lines.back()));
    struct stat st {};
    ASSERT_EQ(0, stat(file_.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    // gtest evaluates the streamed message only when the check fails, so front() is called only on
    // a non-empty list.
    EXPECT_TRUE(other_files().empty()) << "left behind: " << other_files().front();
  }
}

// With debug_mode set, the count stays at the 995 found on opening, and the file grows to 1005
// lines with nothing cut.
TEST_F(NOXLoggerTest, DebugModeNeverTrimsNorCounts) {
  write_numbered(file_, 995);
  debug_mode = true;
  start();
  log_lines(10);
  EXPECT_EQ(995u, logger_->line_count());
  stop();
  auto lines = read_lines(file_);
  ASSERT_EQ(1005u, lines.size());
  EXPECT_EQ("old 1", lines.front());
}

TEST_F(NOXLoggerTest, AFileThatCannotBeOpenedLosesLinesSilently) {
  // The parent directory does not exist, so the open fails; the count still advances, and the trim
  // resets it to 901 even though there is no file.
  const fs::path missing = dir_ / "no-such-dir" / "Noxguard.txt";
  NOXLogger& logger = start(missing);
  EXPECT_FALSE(logger.is_open());
  log_lines(1001);  // reaches the trim, which has nothing to read
  EXPECT_EQ(901u, logger.line_count());
  stop();
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(NOXLoggerTest, NonAsciiTextIsWrittenAsUtf8UnderTheCLocale) {
  // The string returned by setlocale may be overwritten by later calls, so it is copied before the
  // locale is changed.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C");
  start();
  // Under the C locale, a locale-based wide conversion could not represent the accented letter;
  // the expected bytes are its UTF-8 encoding.
  wxLogMessage("%s", wxString(L"caf\u00e9 ok"));
  stop();
  std::setlocale(LC_CTYPE, saved.c_str());
  auto lines = read_lines(file_);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("caf\xc3\xa9 ok", body(lines[0]));
}

TEST_F(NOXLoggerTest, RecordsOfOtherThreadsReachTheFileWhenTheMainThreadFlushes) {
  start();
  // The worker logs outside the main thread and is joined before the checks, so its record is
  // waiting in wxLog's buffer.
  std::thread worker([] { log_no_connect("ups-b"); });
  worker.join();
  // wxLog holds the record for the main thread; the main timer's flush writes it.
  EXPECT_TRUE(read_lines(file_).empty());
  // This hands the buffered record to the active target, which is the logger; the test then needs
  // flush_file() before the line appears.
  wxLog::FlushActive();
  ASSERT_TRUE(logger_->flush_file());  // the log writer's thread writes it
  auto lines = read_lines(file_);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("Can't connect to ups-b", body(lines[0]));
  EXPECT_EQ(1u, logger_->line_count());
}

TEST_F(NOXLoggerTest, DestructionRestoresThePreviousTargetAfterWritingPendingRecords) {
  // Whatever target is active before start() is the one the logger must hand back.
  ScopedCapture previous;
  start();
  std::thread worker([] { wxLogMessage("late record"); });
  worker.join();
  // stop() must both write the record held back from the worker thread and restore the previous
  // target; an empty take() shows the record went to the file only.
  stop();
  EXPECT_EQ(&previous.log(), wxLog::GetActiveTarget());
  EXPECT_TRUE(previous.take().empty());
  auto lines = read_lines(file_);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("late record", body(lines[0]));
  // After stop(), messages reach the previous target again.
  wxLogMessage("after");
  EXPECT_EQ(std::vector<std::string>{"after"}, previous.take());
}

// Refusal reports land here instead of standard error and syslog.
std::vector<std::string>& refusals() {
  // A function-local static is built on first use, so the vector exists before any test's SetUp
  // calls clear().
  static std::vector<std::string> lines;
  return lines;
}
void record_refusal(const std::string& line) { refusals().push_back(line); }

class NOXLoggerFileRulesTest : public NOXLoggerTest {
 protected:
  void SetUp() override {
    NOXLoggerTest::SetUp();
    refusals().clear();
    // Reports are cleared before the hook is installed, so each test counts only its own refusals;
    // TearDown removes the hook before the base teardown.
    NOXLogger::set_refusal_report(&record_refusal);
  }
  void TearDown() override {
    NOXLogger::set_refusal_report(nullptr);
    NOXLoggerTest::TearDown();
  }
  std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(NOXLoggerFileRulesTest, APathThatIsNotItsOwnRegularFileIsRefusedAndNothingIsWritten) {
  // A separate file with mode 0600 that each case points at or links to; it must come out with its
  // content and mode unchanged.
  const fs::path victim = dir_ / "passwd-copy";
  struct Case {
    const char* what;
    std::function<void()> make;  // puts something at file_
    const char* reason;
  } cases[] = {
      {"symbolic link to a file", [&] { fs::create_symlink(victim, file_); }, "symbolic link"},
      {"dangling symbolic link", [&] { fs::create_symlink(dir_ / "absent", file_); }, "symbolic link"},
      {"hard link to a file", [&] { fs::create_hard_link(victim, file_); }, "hard link"},
      {"directory", [&] { fs::create_directory(file_); }, "not a regular file"},
      {"FIFO", [&] { ASSERT_EQ(0, mkfifo(file_.c_str(), 0644)); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all is used because the directory case leaves a directory at file_.
    fs::remove_all(file_);
    // The dangling link's target must not exist before a case runs, and it must still not exist
    // afterwards.
    fs::remove(dir_ / "absent");
    {
      std::ofstream out(victim);
      out << "root:x:0:0:root:/root:/bin/bash\n";
    }
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    refusals().clear();
    c.make();

    NOXLogger& logger = start();
    EXPECT_FALSE(logger.is_open());
    ASSERT_EQ(1u, refusals().size());
    EXPECT_NE(std::string::npos, refusals()[0].find(file_.string())) << refusals()[0];
    EXPECT_NE(std::string::npos, refusals()[0].find(c.reason)) << refusals()[0];
    // 1001 lines are enough to reach the trim, so neither appending nor trimming may touch the
    // refused path.
    log_lines(1001);  // writes and trims, or would
    stop();
    EXPECT_EQ("root:x:0:0:root:/root:/bin/bash\n", slurp(victim));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(victim).permissions() & fs::perms::all);
    EXPECT_FALSE(fs::exists(dir_ / "absent"));
    // A single report from the open; writing and trimming add none.
    EXPECT_EQ(1u, refusals().size());
  }
}

TEST_F(NOXLoggerFileRulesTest, AnOrdinaryFileOrAMissingOneIsNoRefusal) {
  // The first start creates the missing file; the second opens it again as an existing ordinary
  // file with three lines.
  start();
  stop();
  write_numbered(file_, 3);
  start();
  EXPECT_TRUE(logger_->is_open());
  EXPECT_EQ(3u, logger_->line_count());
  stop();
  EXPECT_TRUE(refusals().empty());
}

TEST_F(NOXLoggerFileRulesTest, AFileFarOverTheLimitIsCutInOnePassOnTheOpenFile) {
  {
    std::ofstream out(file_);
    for (int i = 1; i <= 200000; ++i) out << "debug trace line number " << i << " of a long run\n";
  }
  // The 0666 mode is left on purpose; the end of the test expects 0644.
  fs::permissions(file_, fs::perms(0666));  // as left under a cleared umask
  struct stat before {};
  ASSERT_EQ(0, stat(file_.c_str(), &before));

  start();
  // The count stops at kMaxLines + 1 rather than 200000, because only the end of the file is read.
  EXPECT_EQ(NOXLogger::kMaxLines + 1, logger_->line_count());  // counted from the end only
  wxLogMessage("first new line");
  EXPECT_EQ(NOXLogger::kKeptLines, logger_->line_count());
  auto lines = read_lines(file_);
  ASSERT_EQ(NOXLogger::kKeptLines, lines.size());
  // kKeptLines is 901: the newest 900 old lines (199101 to 200000) plus the new line.
  EXPECT_EQ("debug trace line number 199101 of a long run", lines.front());
  EXPECT_EQ("first new line", body(lines.back()));

  // Later lines are appends, landing after the kept ones.
  wxLogMessage("second new line");
  EXPECT_EQ(NOXLogger::kKeptLines + 1, logger_->line_count());
  stop();
  lines = read_lines(file_);
  ASSERT_EQ(NOXLogger::kKeptLines + 1, lines.size());
  EXPECT_EQ("second new line", body(lines.back()));

  struct stat after {};
  ASSERT_EQ(0, stat(file_.c_str(), &after));
  // An unchanged inode shows the file was cut in place rather than replaced by a new file.
  EXPECT_EQ(before.st_ino, after.st_ino);  // the same file, cut in place
  EXPECT_EQ(0644u, after.st_mode & 07777);
  EXPECT_TRUE(other_files().empty());
}

TEST_F(NOXLoggerFileRulesTest, ALastLineWithoutItsLineFeedCounts) {
  {
    std::ofstream out(file_);
    for (int i = 1; i <= 1000; ++i) out << "old " << i << (i < 1000 ? "\n" : "");
  }
  start();
  EXPECT_EQ(1000u, logger_->line_count());
  stop();
}

TEST_F(NOXLoggerTest, ControlCharactersOfARecordAreWrittenEscapedSoItStaysOneLine) {
  start();
  // An embedded line feed would otherwise forge a second, unstamped line in the log.
  wxLogMessage("%s", wxString("Connect to myhost\nevil::0:0:x:/root:/bin/sh"));
  wxLogMessage("%s", wxString("tab\tcr\resc\x1b[2Jdel\x7f back\\slash"));
  wxLogMessage("%s", wxString(L"c1 \u009b end"));
  stop();
  auto lines = read_lines(file_);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("Connect to myhost\\nevil::0:0:x:/root:/bin/sh", body(lines[0]));
  // Tab, CR, ESC and DEL become C-style or \x escapes; the single backslash is written unchanged.
  EXPECT_EQ("tab\\tcr\\resc\\x1b[2Jdel\\x7f back\\slash", body(lines[1]));
  EXPECT_EQ("c1 \\u009b end", body(lines[2]));
}

}  // namespace

/*
 * Tests the start report that carries a starting agent's outcome back to the process that launched
 * it. start_message encodes success, or failure with a one-line reason. read_start_message decodes
 * it as 0 or 1, or -1 while the bytes are still incomplete. wait_for_start reads a real pipe until
 * it gets an answer, sees the writer close, or reaches a deadline, and the fixture captures
 * standard error to compare what it says. The last test checks that only the first report reaches
 * the pipe and that the writing end is closed after it.
 */
#include "service/start_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using service::read_start_message;
using service::start_message;
using service::wait_for_start;

TEST(StartMessage, RoundTripsBothOutcomesAndKeepsAFailureOnOneLine) {
  std::string why;
  // why is reused across calls, and the success case does not assert on it.
  EXPECT_EQ(0, read_start_message(start_message(true, ""), why));
  EXPECT_EQ(1, read_start_message(start_message(false, "Create communication server failed"), why));
  EXPECT_EQ("Create communication server failed", why);
  // A reason with line breaks (a path, a system text) must not end the message early.
  EXPECT_EQ(1, read_start_message(start_message(false, "a\nb\rc"), why));
  // Each line break in the reason becomes one space, so the whole message stays on a single line
  // ended by its newline.
  EXPECT_EQ("a b c", why);
}

TEST(StartMessage, IncompleteBytesAreNoAnswerYet) {
  std::string why;
  EXPECT_EQ(-1, read_start_message("", why));
  // A failure code with part of a reason but no ending newline is still incomplete, and so is a
  // bare "0" without the "\n" a finished report carries.
  EXPECT_EQ(-1, read_start_message("1Create comm", why));
  EXPECT_EQ(-1, read_start_message("0", why));
}

// The starting process's side, fed through a real pipe.
class WaitForStart : public ::testing::Test {
 protected:
  // O_CLOEXEC keeps the test's pipe ends out of any child process.
  void SetUp() override { ASSERT_EQ(0, pipe2(fds_, O_CLOEXEC)); }
  void TearDown() override {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  void send(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fds_[1], bytes.data(), bytes.size()));
  }
  // The closed end is marked -1 so TearDown does not close it a second time.
  void close_writer() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  int wait(int seconds) {
    // Standard error is captured around the call so each test can compare what wait_for_start
    // printed, prefixed with the program name passed here.
    testing::internal::CaptureStderr();
    const int status = wait_for_start(fds_[0], "noxguard", seconds);
    said_ = testing::internal::GetCapturedStderr();
    return status;
  }
  int fds_[2] = {-1, -1};
  std::string said_;
};

TEST_F(WaitForStart, RunningAgentGivesZeroAndSaysNothing) {
  send(start_message(true, ""));
  EXPECT_EQ(0, wait(5));
  EXPECT_EQ("", said_);
}

TEST_F(WaitForStart, FailureGivesOneWithTheReason) {
  send(start_message(false, "another agent is running"));
  close_writer();
  EXPECT_EQ(1, wait(5));
  EXPECT_EQ("noxguard: another agent is running\n", said_);
}

TEST_F(WaitForStart, AReportInPiecesIsReadWhole) {
  // Two writes arrive before the wait. The reader must join them, and only the trailing newline
  // ends the message.
  send("1cannot lock ");
  send("/run/x: busy\n");
  EXPECT_EQ(1, wait(5));
  EXPECT_EQ("noxguard: cannot lock /run/x: busy\n", said_);
}

TEST_F(WaitForStart, AnAgentThatEndsWithoutAWordFailed) {
  // With no writer left, the read sees end of file before any message.
  close_writer();
  EXPECT_EQ(1, wait(5));
  EXPECT_NE(std::string::npos, said_.find("ended before it was running")) << said_;
}

TEST_F(WaitForStart, SilenceUntilTheDeadlineFails) {
  // The writer stays open and says nothing; a deadline of 0 s is already over.
  EXPECT_EQ(1, wait(0));
  EXPECT_NE(std::string::npos, said_.find("did not report its start within 0 seconds")) << said_;
}

TEST(StartReport, OnlyTheFirstReportGoesThroughThePipe) {
  int fds[2];
  ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
  service::set_start_pipe(fds[1]);  // closed by the report
  service::report_started();
  // Comes after a report was already made, so it changes neither the pipe nor start_succeeded.
  service::report_start_failed("too late");
  EXPECT_TRUE(service::start_reported());
  EXPECT_TRUE(service::start_succeeded());
  char buf[64];
  const ssize_t n = read(fds[0], buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ("0\n", std::string(buf, static_cast<size_t>(n)));
  // A read of 0 is end of file, meaning every writing end of the pipe has been closed.
  EXPECT_EQ(0, read(fds[0], buf, sizeof buf)) << "the agent's end is closed after its one report";
  close(fds[0]);
}

}  // namespace

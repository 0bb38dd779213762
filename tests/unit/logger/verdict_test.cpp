#include "logger/verdict.h"

#include <gtest/gtest.h>

#include "model/tree.h"

namespace {

// One stand-alone card and a cluster of two, all connected and Normal to begin with.
class VerdictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    solo_ = root_.addRemote("UPS-solo", "2993", "", "Master");
    rack_ = root_.addCluster("Rack");
    a_ = rack_->addRemote("UPS-a", "2993", "", "Master");
    b_ = rack_->addRemote("UPS-b", "2993", "", "Master");
    for (Remote* r : {solo_.get(), a_.get(), b_.get()}) {
      r->setConnStatus(Connected);
      for (int code = 0; code < kEventCount; ++code) r->setEventStatus(code, Normal);
    }
  }
  Non_Cluster root_{"", nullptr};
  RemotePtr solo_, a_, b_;
  ClusterPtr rack_;
};

TEST_F(VerdictTest, NamesTheStandAloneCardAndItsAcceptedShuttingEvents) {
  solo_->setEventStatus(BatteryLow, Shutting);
  solo_->setEventStatus(AcFail, Shutting);
  const Verdict v = read_verdict(root_);
  EXPECT_EQ("remote UPS-solo (Ac Fail, Battery Low)", v.reason);
  EXPECT_EQ((std::vector<std::string>{"UPS-solo"}), v.shutting);
}

TEST_F(VerdictTest, AClusterAsksOnlyWhenAllItsMembersDo) {
  a_->setEventStatus(AcFail, Shutting);
  Verdict v = read_verdict(root_);
  EXPECT_EQ("", v.reason) << "one member of two is no verdict";
  EXPECT_EQ((std::vector<std::string>{"UPS-a"}), v.shutting);

  b_->setEventStatus(BatteryLow, Shutting);
  v = read_verdict(root_);
  EXPECT_EQ("cluster Rack (UPS-a: Ac Fail; UPS-b: Battery Low)", v.reason);
  EXPECT_EQ((std::vector<std::string>{"UPS-a", "UPS-b"}), v.shutting);
}

TEST_F(VerdictTest, StartedAndCancelledLinesNameWhatChanged) {
  solo_->setEventStatus(AcFail, Shutting);
  a_->setEventStatus(AcFail, Shutting);
  b_->setEventStatus(AcFail, Shutting);
  const Verdict trigger = read_verdict(root_);
  EXPECT_EQ("Shutdown sequence started by remote UPS-solo (Ac Fail), cluster Rack (UPS-a: Ac Fail; UPS-b: Ac Fail); "
            "action Shutdown, delay 30s",
            sequence_started_line(trigger, "Shutdown", 30));

  solo_->setEventStatus(AcFail, Normal);
  b_->setEventStatus(AcFail, Normal);
  EXPECT_EQ("Shutdown sequence cancelled: UPS-solo, UPS-b restored", sequence_cancelled_line(trigger, read_verdict(root_)));
  // Nothing known of the trigger (no verdict was read): the line still says why it ended.
  EXPECT_EQ("Shutdown sequence cancelled: the device tree no longer asks for a shutdown",
            sequence_cancelled_line(Verdict{}, read_verdict(root_)));
  EXPECT_EQ("Shutdown sequence started; action Sleep, delay 0s", sequence_started_line(Verdict{}, "Sleep", 0));
}

TEST(ScriptEndedLine, StatusOrSignalAndSeconds) {
  EXPECT_EQ("Script /etc/nox/pre.sh ended with status 0 after 3s", script_ended_line("/etc/nox/pre.sh", 0, 3));
  EXPECT_EQ("Script ./x ended with status 2 after 0s", script_ended_line("./x", 2, 0));
  EXPECT_EQ("Script ./x was killed by signal 9 after 12s", script_ended_line("./x", -9, 12));
  // A clock set back while it ran gives no negative time.
  EXPECT_EQ("Script ./x ended with status 1 after 0s", script_ended_line("./x", 1, -40));
}

}  // namespace

#include "ipc/status_document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helper/cfg_helper.h"
#include "ipc/control_commands.h"
#include "ipc_test_support.h"

namespace {

constexpr std::time_t kNow = 1700000100;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A stand-alone card with a weekly schedule warning, heard 5 s ago; a cluster of a silent
// card and a Shutting one; an empty cluster.
struct Tree {
  Non_Cluster root{"", nullptr};
  Tree() {
    Remote* a = add_connected(root, "ups-a", 30);
    a->setEventStatus(WSS, Warning);
    a->setPowerSource(1);
    a->lastRecvTime = kNow - 5;
    Cluster* rack = root.addCluster("rack").get();
    RemotePtr b = rack->addRemote("ups-b", "", "M2", "LS1");
    b->setConnStatus(NotConnected);
    b->lastRecvTime = kNow - 400;
    Remote* c = add_connected(*rack, "ups-c", 65535);
    c->setEventStatus(AcFail, Shutting);
    c->setEventStatus(BatteryLow, Warning);
    root.addCluster("spare");
  }
};

status::AgentFacts facts() {
  status::AgentFacts f;
  f.version = "9.8.7";
  f.started = kNow - 3700;
  f.base_dir = "/srv/nox/";
  f.config_path = "/srv/nox/Noxguard.conf";
  f.action = 1;
  f.sequence = {true, 2, 57};
  return f;
}

TEST(StatusDocument, BuiltFromTheTreeAndTheFacts) {
  Tree t;
  const status::Document d = status::build(t.root, facts(), kNow);
  EXPECT_EQ(d.version, "9.8.7");
  EXPECT_EQ(d.uptime, 3700);
  EXPECT_EQ(d.base_dir, "/srv/nox/");
  EXPECT_EQ(d.config_path, "/srv/nox/Noxguard.conf");
  EXPECT_EQ(d.action, 1);
  EXPECT_TRUE(d.sequence.known);
  EXPECT_EQ(d.sequence.stage, 2);
  EXPECT_EQ(d.sequence.seconds_left, 57);
  // A stand-alone Shutting card is not there; the cluster's reporting member is Shutting,
  // so the cluster is, and the root's verdict follows it.
  EXPECT_EQ(d.host_verdict, t.root.getShutStatus());
  ASSERT_EQ(d.clusters.size(), 2u);
  EXPECT_EQ(d.clusters[0].name, "rack");
  EXPECT_EQ(d.clusters[0].verdict, Shutting);
  EXPECT_EQ(d.clusters[0].members, 2);
  EXPECT_EQ(d.clusters[1].name, "spare");
  EXPECT_EQ(d.clusters[1].verdict, Normal) << "no member says otherwise";
  EXPECT_EQ(d.clusters[1].members, 0);

  ASSERT_EQ(d.remotes.size(), 3u);
  const status::RemoteState &a = d.remotes[0], &b = d.remotes[1], &c = d.remotes[2];
  EXPECT_EQ(a.name, "ups-a");
  EXPECT_EQ(a.cluster, "");
  EXPECT_EQ(a.connection, Connected);
  EXPECT_EQ(a.status, Warning);
  EXPECT_EQ(status::active_events(a.events), std::vector<int>({WSS}));
  EXPECT_EQ(a.power_source, 1);
  EXPECT_EQ(a.power_by, "") << "as the remote was made";
  EXPECT_EQ(a.ups_shutdown_delay, 30u);
  EXPECT_EQ(a.last_heard, 5);
  EXPECT_EQ(a.ip, "127.0.0.2");
  EXPECT_EQ(a.host_name, "host-ups-a");
  EXPECT_EQ(a.model, "Model-ups-a");

  EXPECT_EQ(b.cluster, "rack");
  EXPECT_EQ(b.connection, NotConnected);
  EXPECT_EQ(b.status, Unknown);
  EXPECT_EQ(b.ups_shutdown_delay, 65535u) << "a card that is not connected has no known delay";
  EXPECT_EQ(b.last_heard, 400);
  EXPECT_EQ(b.power_by, "LS1");

  EXPECT_EQ(c.status, Shutting);
  EXPECT_EQ(status::active_events(c.events), std::vector<int>({AcFail, BatteryLow}));
  EXPECT_EQ(c.last_heard, -1) << "never heard";
}

TEST(StatusDocument, ClockBehindTheStartOrTheLastDatagramGivesZeroNotNegative) {
  Tree t;
  status::AgentFacts f = facts();
  f.started = kNow + 50;
  const status::Document d = status::build(t.root, f, kNow - 10);
  EXPECT_EQ(d.uptime, 0);
  EXPECT_EQ(d.remotes[0].last_heard, 0);
}

TEST(StatusDocument, EncodeAndDecodeKeepEveryField) {
  Tree t;
  const status::Document d = status::build(t.root, facts(), kNow);
  const std::string text = status::encode(d);
  EXPECT_EQ(text.rfind(status::kHeader, 0), 0u);
  status::Document back;
  ASSERT_TRUE(status::decode(text, back));
  EXPECT_EQ(status::encode(back), text);
  EXPECT_EQ(back.remotes[2].last_heard, -1);
  EXPECT_EQ(back.sequence.seconds_left, 57);
}

TEST(StatusDocument, NamesWithSeparatorsAndEscapesComeBackByteForByte) {
  const std::string names[] = {"tab\there", "new\nline", "back\\slash", "ends\\", "\\t literally",
                               "key=value", "cr\rhere", "ümlaut", " spaces "};
  for (const auto& name : names) {
    status::Document d;
    d.base_dir = name;
    status::RemoteState r;
    r.name = name;
    r.cluster = name;
    r.model = name;
    d.remotes.push_back(r);
    d.remotes.push_back(r);
    status::Document back;
    ASSERT_TRUE(status::decode(status::encode(d), back)) << name;
    ASSERT_EQ(back.remotes.size(), 2u) << name;
    EXPECT_EQ(back.remotes[1].name, name);
    EXPECT_EQ(back.remotes[1].cluster, name);
    EXPECT_EQ(back.remotes[1].model, name);
    EXPECT_EQ(back.base_dir, name);
  }
}

TEST(StatusDocument, DecodeRefusesOtherTextsAndSkipsWhatItDoesNotKnow) {
  status::Document d;
  EXPECT_FALSE(status::decode("", d)) << "what an agent without the request answers";
  EXPECT_FALSE(status::decode("noxstatus 2\nhost\tverdict=1", d));
  EXPECT_FALSE(status::decode("ups1\nDevice Mode: x", d));

  ASSERT_TRUE(status::decode("noxstatus 1\nfuture\tx=1\nhost\tverdict=3\tnew_key=7\n"
                             "remote\tname=r\tconnection=2\tstatus=oops\n"
                             "sequence\tstage=unknown",
                             d));
  EXPECT_EQ(d.host_verdict, 3);
  ASSERT_EQ(d.remotes.size(), 1u);
  EXPECT_EQ(d.remotes[0].connection, 2);
  EXPECT_EQ(d.remotes[0].status, 0) << "a value that is not a number reads as its default";
  EXPECT_EQ(d.remotes[0].ups_shutdown_delay, 65535u);
  EXPECT_FALSE(d.sequence.known);
}

// A rehearsal's stage travels only while one runs: otherwise the record is as earlier
// versions wrote it, and an earlier reader skips the keys it does not know.
TEST(StatusDocument, ARehearsalTravelsOnlyWhileOneRuns) {
  status::Document d;
  d.sequence.known = true;
  EXPECT_EQ(status::encode(d).find("rehearsal"), std::string::npos);
  d.sequence.rehearsal_stage = 3;
  d.sequence.rehearsal_seconds_left = 8;
  const std::string text = status::encode(d);
  EXPECT_NE(text.find("\nsequence\tstage=0\trehearsal_stage=3\trehearsal_seconds_left=8"), std::string::npos) << text;
  status::Document back;
  ASSERT_TRUE(status::decode(text, back));
  EXPECT_EQ(back.sequence.stage, 0);
  EXPECT_EQ(back.sequence.rehearsal_stage, 3);
  EXPECT_EQ(back.sequence.rehearsal_seconds_left, 8);
}

TEST(StatusDocument, UnknownSequenceStageTravels) {
  status::Document d;
  d.sequence.known = false;
  status::Document back;
  back.sequence.known = true;
  ASSERT_TRUE(status::decode(status::encode(d), back));
  EXPECT_FALSE(back.sequence.known);
}

TEST(StatusDocument, EventsByCodeOrByTheirKey) {
  const struct {
    const char* given;
    int code;
  } cases[] = {
      {"0", AcFail}, {"4", WSS},        {"13", LS2},      {"04", WSS},        {"WSS", WSS},
      {"wss", WSS},  {"AcFail", AcFail}, {"acfail", AcFail}, {"RemainTime", RemainTime}, {"EMPCt2", EMPCt2},
      {"14", -1},    {"-1", -1},        {"", -1},         {"Ac Fail", -1},    {"WSSX", -1},
      {"100", -1},   {"4x", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(status::event_code(c.given), c.code) << c.given;
  // The keys follow the event codes, not the order of the file's elements.
  EXPECT_STREQ(status::event_key(WSS), "WSS");
  EXPECT_STREQ(status::event_key(EMPTp), "EMPTp");
  for (int code = 0; code < kEventCount; ++code) EXPECT_EQ(status::event_code(status::event_key(code)), code);
  EXPECT_STREQ(status::event_key(14), "");
}

TEST(StatusDocument, ActiveEventsAreWarningAndShutting) {
  EXPECT_EQ(status::active_events("01230000000000"), std::vector<int>({2, 3}));
  EXPECT_EQ(status::active_events("00000000000000"), std::vector<int>());
  EXPECT_EQ(status::active_events("3"), std::vector<int>({0}));
}

// The request over the control channel, against the fake application.
TEST(StatusDocumentRequest, AnswersTheDocumentWithTheActionSetting) {
  FakeHost host;
  add_connected(host.tree, "ups1", 30);
  host.cfg.set_action(2);
  status::AgentFacts f = facts();
  f.action = 0;  // the commands read it from the settings
  host.set_facts(f);
  ControlCommands commands(host);
  const std::string answer = commands.OnRequest(std::string("get.") + ControlCommands::kStatusDocumentItem);
  status::Document d;
  ASSERT_TRUE(status::decode(answer, d)) << answer;
  EXPECT_EQ(d.action, 2);
  EXPECT_EQ(d.version, "9.8.7");
  ASSERT_EQ(d.remotes.size(), 1u);
  EXPECT_EQ(d.remotes[0].name, "ups1");
  EXPECT_FALSE(host.facts_asked_with_tree_held) << "the application's facts may wait for the main thread";
  EXPECT_EQ(host.unlocked_uses(), 0);
}

TEST(StatusDocumentRequest, SavedConfigIsTheFileASaveWouldWrite) {
  FakeHost host;
  add_connected(host.tree, "ups<1>", 30);
  host.cfg.set_shut_delay(77);
  ControlCommands commands(host);
  const std::string answer = commands.OnRequest(std::string("get.") + ControlCommands::kSavedConfigItem);
  TempDir dir;
  {
    wxMutexLocker lock(tree_mutex);
    ASSERT_TRUE(NOXCfgHelper::save(&host.cfg, &host.tree, wxString::FromUTF8(dir.path() + "/")));
  }
  EXPECT_EQ(answer, read_file(dir.file(NOXCfgHelper::kFileName)));
  EXPECT_NE(answer.find("ups&lt;1&gt;"), std::string::npos);
  EXPECT_EQ(host.unlocked_uses(), 0);
}

}  // namespace

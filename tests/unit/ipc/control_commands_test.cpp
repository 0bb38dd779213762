#include "ipc/control_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "helper/cfg_helper.h"
#include "helper/cfg_size.h"
#include "ipc/status_reports.h"
#include "ipc_test_support.h"
#include "support/log_capture.h"
#include "logger/log_ops.h"

namespace {

using Calls = std::vector<std::string>;

class ControlCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_events_ = accepted_events->bits();
    saved_debug_ = debug_mode.load();
    add_connected(host.tree, "ups1", 30);
    room = host.tree.addCluster("room").get();
    RemotePtr silent = room->addRemote("ups2", "", "M2", "");
    silent->setConnStatus(NotConnected);
  }
  void TearDown() override {
    for (int i = 0; i < kEventCount; ++i) accepted_events->set(i, (saved_events_ >> i) & 1u);
    debug_mode = saved_debug_;
    EXPECT_EQ(host.unlocked_uses(), 0) << "the tree or the settings were used without tree_mutex";
  }

  std::string ask(const std::string& body) { return commands.OnRequest(body); }
  // Every node with what the file keeps of it, nesting shown by braces.
  static std::string tree_text(const Cluster& c) {
    std::string out = c.name + "{";
    for (const auto& child : c.children) {
      if (child->isRemote()) {
        const auto& r = static_cast<const Remote&>(*child);
        out += r.name + "|" + r.getServ() + "|" + r.getModel() + "|" + r.getPowerBy() + ";";
      } else {
        out += tree_text(static_cast<const Cluster&>(*child));
      }
    }
    return out + "}";
  }
  std::string tree_locked() {
    wxMutexLocker lock(tree_mutex);
    return tree_text(host.tree);
  }

  FakeHost host;
  ControlCommands commands{host};
  Cluster* room = nullptr;

 private:
  uint16_t saved_events_ = 0;
  bool saved_debug_ = false;
};

struct Exchange {
  std::string body;
  std::string answer;
};

TEST_F(ControlCommandsTest, TheFirstCharactersChooseTheKindOfCommand) {
  const Exchange cases[] = {
      {"get", ""},          {"getfoo", ""},  // read as a "get": an empty answer
      {"setx", "0"},        {"fnord", "0"},  // read as "set" / "fn": refused
      {"save_config", "1"}, {"save_config)whatever follows", "1"},
      {"save_config(x", "0"}, {"", "0"},   {"unknown", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.body), c.answer) << c.body;
}

TEST_F(ControlCommandsTest, RemoteQueries) {
  const Exchange cases[] = {
      {"get.remote.hostname(ups1", "host-ups1"},
      {"get.remote.hostname(ups1,any parameter", "host-ups1"},
      {"get.remote.hostname(ups1)", ""},  // the ")" is part of the name
      {"get.remote.ip(ups1", "127.0.0.2"},
      {"get.remote.shutstatus(ups1", "11111111111111"},
      {"get.remote.commstatus(ups1", "2"},
      {"get.remote.ups_shut_delay(ups1", "30"},
      {"get.remote.commstatus(ups2", "1"},
      {"get.remote.ups_shut_delay(ups2", "65535"},  // found inside a cluster; delay unknown
      {"get.remote.type(ups1", ""},
      {"get.remote.power(ups1", ""},
      {"get.remote.ip(nobody", ""},
      {"get.remote.ip(room", ""},  // a cluster is not a remote
      {"get.remote.ip", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.body), c.answer) << c.body;
  EXPECT_EQ(host.pending_jobs(), 0u);
}

TEST_F(ControlCommandsTest, OtherGets) {
  const Exchange cases[] = {
      {"get.exec_path", "/srv/nox/"},
      {"get.cfg.pwd", "qolvy"},
      {"get.cfg.alias", ""},  // only the password is readable this way
      {"get.cfg", ""},
      {"get.nothing", ""},
      {"getx.exec_path", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(c.body), c.answer) << c.body;
  EXPECT_EQ(ask("get.all_rt_info").rfind("ups1\nDevice Mode: Model-ups1\n", 0), 0u);
  EXPECT_EQ(ask("get.protect_setting").rfind("Event Accepted:\nAc Fail: ", 0), 0u);
}

// A negative duration is refused; one above the limit is still clamped.
TEST_F(ControlCommandsTest, DelaysReadNumbersAsUnsigned32Bit) {
  struct Case {
    std::string data, answer;
    uint32_t value;
  } cases[] = {
      {"30", "1", 30},         {" 45", "1", 45},      {"+5", "1", 5},
      {"70000", "1", 65536},   {"-2", "0", 10},       {"-5", "0", 10},       {" -0", "0", 10},
      {"-1", "0", 10},         {"30s", "0", 10},      {"", "0", 10},         {"4294967295", "0", 10},
      {"4294967296", "0", 10}, {"0x10", "0", 10},     {"3 ", "0", 10},
  };
  for (const char* property : {"shutdelay", "max_script_time"}) {
    for (const auto& c : cases) {
      host.cfg.set_shut_delay(10);
      host.cfg.set_max_script_time(10);
      EXPECT_EQ(ask(std::string("set.cfg.") + property + ")" + c.data), c.answer) << property << " " << c.data;
      const uint32_t now = std::string(property) == "shutdelay" ? host.cfg.shut_delay() : host.cfg.max_script_time();
      EXPECT_EQ(now, c.value) << property << " " << c.data;
    }
  }
  EXPECT_EQ(host.run_jobs(), Calls{});  // kept in memory only
}

TEST_F(ControlCommandsTest, SwitchesAreOnOnlyForOne) {
  struct Case {
    std::string data, answer;
    bool on;
  } cases[] = {{"1", "1", true}, {"2", "1", false}, {"0", "1", false}, {"x", "0", true}, {"", "0", true}};
  const std::pair<const char*, bool (NOXConfig::*)() const> switches[] = {
      {"enable_script", &NOXConfig::enable_script},
      {"enable_user_run", &NOXConfig::enable_user_run},
      {"ignore_restore", &NOXConfig::cancel_if},
  };
  for (const auto& [property, getter] : switches) {
    for (const auto& c : cases) {
      ask(std::string("set.cfg.") + property + ")1");
      EXPECT_EQ(ask(std::string("set.cfg.") + property + ")" + c.data), c.answer) << property << " " << c.data;
      EXPECT_EQ((host.cfg.*getter)(), c.on) << property << " " << c.data;
    }
  }
}

TEST_F(ControlCommandsTest, ActionAndAcceptedEventsMayTriggerTheDecision) {
  struct Case {
    std::string body, answer;
    Calls jobs;
  } cases[] = {
      {"set.cfg.action)3", "0", {}},
      {"set.cfg.action)-1", "0", {}},
      {"set.cfg.action)0", "1", {}},
      {"set.cfg.action)2", "1", {"check"}},
      {"set.cfg.action)1", "1", {"check"}},
      {"set.cfg.accept)14,1", "0", {}},
      {"set.cfg.accept)3", "0", {}},
      {"set.cfg.accept)3,1,1", "0", {}},
      {"set.cfg.accept)3\\,1", "0", {}},  // an escaped comma does not split
      {"set.cfg.accept)a,1", "0", {}},
      {"set.cfg.accept)", "0", {}},
      {"set.cfg.accept)3,0", "1", {}},
      {"set.cfg.accept)3,1", "1", {"check"}},
      {"set.cfg.accept)3,2", "1", {}},  // only 1 means accepted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask(c.body), c.answer) << c.body;
    EXPECT_EQ(host.run_jobs(), c.jobs) << c.body;
  }
  EXPECT_EQ(host.cfg.action(), 1);
  EXPECT_FALSE(host.cfg.is_event_accepted(3));
  ask("set.cfg.accept)3,1");
  EXPECT_TRUE(host.cfg.is_event_accepted(3));
}

// "set.cfg.event_delay)CODE,SECONDS|ShutDelay"; a change may cut a running delay, so the
// decision follows. "get.cfg.event_delay" gives all fourteen in code order.
TEST_F(ControlCommandsTest, EventDelaysAreSetAndReadAsOneList) {
  EXPECT_EQ(ask("get.cfg.event_delay"),
            "ShutDelay,0,ShutDelay,ShutDelay,ShutDelay,ShutDelay,ShutDelay,ShutDelay,ShutDelay,ShutDelay,0,0,"
            "ShutDelay,ShutDelay");
  struct Case {
    std::string body, answer;
    Calls jobs;
  } cases[] = {
      {"set.cfg.event_delay)0,40", "1", {"check"}},
      {"set.cfg.event_delay)1,ShutDelay", "1", {"check"}},
      {"set.cfg.event_delay)11,shutdelay", "1", {"check"}},
      {"set.cfg.event_delay)10,70000", "1", {"check"}},  // stored as 65536, like ShutDelay
      {"set.cfg.event_delay)14,5", "0", {}},
      {"set.cfg.event_delay)-1,5", "0", {}},
      {"set.cfg.event_delay)2,-1", "0", {}},
      {"set.cfg.event_delay)2,soon", "0", {}},
      {"set.cfg.event_delay)2", "0", {}},
      {"set.cfg.event_delay)2,", "0", {}},
      {"set.cfg.event_delay)", "0", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask(c.body), c.answer) << c.body;
    EXPECT_EQ(host.run_jobs(), c.jobs) << c.body;
  }
  EXPECT_EQ(ask("get.cfg.event_delay"),
            "40,ShutDelay,ShutDelay,ShutDelay,ShutDelay,ShutDelay,ShutDelay,ShutDelay,ShutDelay,ShutDelay,65536,"
            "ShutDelay,ShutDelay,ShutDelay");
}

TEST_F(ControlCommandsTest, TextSettingsAndTheirJobs) {
  struct Case {
    std::string body, answer;
    Calls jobs;
  } cases[] = {
      {"set.cfg.alias)" + std::string(70, 'a'), "1", {"rebuild"}},
      {"set.cfg.script)/root/s.sh", "1", {}},
      {"set.cfg.lang)de", "1", {"save"}},
      {"set.cfg.pwd)n3w", "1", {"save"}},
      {"set.cfg.shutdelay()30", "1", {}},  // "(" with an empty argument changes nothing
      {"set.cfg.shutdelay(ignored)31", "1", {}},
      {"set.cfg.shutdelay", "0", {}},
      {"set.cfg.colour)red", "0", {}},
      {"set.other.x)1", "0", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask(c.body), c.answer) << c.body;
    EXPECT_EQ(host.run_jobs(), c.jobs) << c.body;
  }
  EXPECT_EQ(host.cfg.alias(), std::string(64, 'a'));
  EXPECT_EQ(host.cfg.script(), "/root/s.sh");
  EXPECT_EQ(host.cfg.lang(), "de");
  EXPECT_EQ(ask("get.cfg.pwd"), "n3w");
  EXPECT_EQ(host.cfg.shut_delay(), 31u);
}

// A script that cannot run is said at once; the setting is still taken, as before.
TEST_F(ControlCommandsTest, SettingAScriptThatCannotRunSaysSo) {
  CaptureLog capture;
  wxLog* previous = wxLog::SetActiveTarget(&capture);
  const std::string sh = "/bin/sh";
  EXPECT_EQ(ask("set.cfg.script)/no/such/file"), "1");
  EXPECT_EQ(host.cfg.script(), "/no/such/file");
  EXPECT_EQ(ask("set.cfg.script)" + sh), "1");
  EXPECT_EQ(ask("set.cfg.script)/etc/passwd"), "1");
  EXPECT_EQ(ask("set.cfg.script)"), "1");  // clearing the script says nothing
  wxLog::SetActiveTarget(previous);
  ASSERT_EQ(capture.records.size(), 2u);
  EXPECT_EQ(capture.records[0].level, wxLOG_Message);
  EXPECT_EQ(capture.records[0].text, "Script /no/such/file cannot be run: not found");
  EXPECT_EQ(capture.records[1].text, "Script /etc/passwd cannot be run: not executable");
}

TEST_F(ControlCommandsTest, RemoteChangesSaveTheFileWhenTheyAreAccepted) {  struct Case {
    std::string body, answer;
    Calls jobs;
  } cases[] = {
      {"set.remote.type(ups1)NewModel", "1", {"save"}},
      {"set.remote.power(ups2)LS1", "1", {"save"}},
      {"set.remote.type(ups2)", "1", {"save"}},  // a model may be empty
      {"set.remote.type(ups1)bad\x01model", "0", {}},
      {"set.remote.type(ups1)tab\tmodel", "0", {}},
      {"set.remote.type(ups1)half\xc3", "0", {}},
      {"set.remote.power(ups2)", "0", {}},
      {"set.remote.power(ups2)LS3", "0", {}},
      {"set.remote.power(ups2)master", "0", {}},
      {"set.remote.ip(ups1)127.0.0.9", "0", {}},
      {"set.remote.type(nobody)x", "0", {}},
      {"set.remote.type(room)x", "0", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask(c.body), c.answer) << c.body;
    EXPECT_EQ(host.run_jobs(), c.jobs) << c.body;
  }
  EXPECT_EQ(host.tree.findRemote("ups1")->getModel(), "NewModel");
  EXPECT_EQ(host.tree.findRemote("ups2")->getPowerBy(), "LS1");
  EXPECT_EQ(host.tree.findRemote("ups1")->getIp(), "127.0.0.2");
}

TEST_F(ControlCommandsTest, AcceptedTreeEditsSaveAndNeverMakeACycle) {
  const Exchange cases[] = {
      {"fn.cluster.add_cluster)rack", "1"},  // an empty argument is the root
      {"fn.cluster.add_remote(rack)r9,2993,M9,LS2", "1"},
      {"fn.cluster.add_remote)a\\,b,2993,M,Master", "1"},
      {"fn.cluster.add_remote)caf\xc3\xa9 \"&<x>',,,LS1", "1"},  // blanks, quotes, markup, UTF-8
      {"fn.cluster.add(rack)ups1", "1"},
      {"fn.cluster.add(rack)ups1", "1"},  // already there
      {"fn.cluster.add)ups1", "1"},       // back to the root
      {"fn.cluster.add)room", "1"},       // a cluster may move to the root
      {"fn.cluster.set_name(rack)Rack", "1"},
      {"fn.cluster.set_name(Rack)Rack", "1"},  // its own name
      {"fn.cluster.set_name)Top", "1"},
      {"fn.cluster.set_name)", "1"},  // the root's name is not written and may be empty
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask(c.body), c.answer) << c.body;
    EXPECT_EQ(host.run_jobs(), Calls{"save"}) << c.body;
  }
  EXPECT_EQ(host.tree.name, "");
  Cluster* rack = host.tree.findCluster("Rack");
  ASSERT_TRUE(rack);
  EXPECT_EQ(rack->parent, &host.tree);
  EXPECT_EQ(host.tree.findRemote("ups1")->parent, &host.tree);
  const Remote* r9 = host.tree.findRemote("r9");
  ASSERT_NE(r9, nullptr);
  EXPECT_EQ(r9->parent, rack);
  EXPECT_EQ(r9->getServ(), "2993");
  EXPECT_EQ(r9->getModel(), "M9");
  EXPECT_EQ(r9->getPowerBy(), "LS2");
  EXPECT_NE(host.tree.findRemote("a,b"), nullptr);
  const Remote* odd = host.tree.findRemote("caf\xc3\xa9 \"&<x>'");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->getServ(), Remote::kDefaultServ);
}

// Everything the file could not hold, or the loader would drop, is refused and changes
// nothing: no save is asked for and the tree reads as before.
TEST_F(ControlCommandsTest, RefusedTreeEditsChangeNothing) {
  host.tree.name = "Top";
  ASSERT_EQ(ask("fn.cluster.add_cluster)rack"), "1");
  ASSERT_EQ(ask("fn.cluster.add_remote(rack)r1,2993,M,Master"), "1");
  host.run_jobs();
  const std::string before = tree_locked();
  const Exchange cases[] = {
      // names the file cannot hold
      {"fn.cluster.add_remote),2993,M,Master", "0"},
      {"fn.cluster.add_remote)bad\x01name,2993,M,Master", "0"},
      {"fn.cluster.add_remote)bad\x1fname,2993,M,Master", "0"},
      {"fn.cluster.add_remote)bad\x7fname,2993,M,Master", "0"},
      {"fn.cluster.add_remote)line\nbreak,2993,M,Master", "0"},
      {"fn.cluster.add_remote)ok,29\t93,M,Master", "0"},
      {"fn.cluster.add_remote)ok,2993,M\x02,Master", "0"},
      {"fn.cluster.add_cluster)", "0"},
      {"fn.cluster.add_cluster)x\x01", "0"},
      // bytes that are not UTF-8 would be written as nothing
      {"fn.cluster.add_cluster)@\xd7", "0"},
      {"fn.cluster.add_remote)bad\xff,2993,M,Master", "0"},
      {"fn.cluster.add_remote)ok,2993,M\xc3,Master", "0"},
      {"fn.cluster.set_name(rack)r\xe6\x97", "0"},
      // names taken anywhere in the tree: remote, cluster, nested member, the root
      {"fn.cluster.add_remote)ups2,2993,M,Master", "0"},
      {"fn.cluster.add_remote(rack)ups1,2993,M,Master", "0"},
      {"fn.cluster.add_remote(room)r1,2993,M,Master", "0"},
      {"fn.cluster.add_remote)rack,2993,M,Master", "0"},
      {"fn.cluster.add_remote)Top,2993,M,Master", "0"},
      {"fn.cluster.add_cluster)ups1", "0"},
      {"fn.cluster.add_cluster)room", "0"},
      {"fn.cluster.add_cluster)Top", "0"},
      // power sources other than the three
      {"fn.cluster.add_remote)ok,2993,M,", "0"},
      {"fn.cluster.add_remote)ok,2993,M,LS3", "0"},
      {"fn.cluster.add_remote)ok,2993,M,master", "0"},
      // clusters live only at the top level
      {"fn.cluster.add_cluster(rack)inner", "0"},
      {"fn.cluster.add(rack)room", "0"},
      {"fn.cluster.add(rack)rack", "0"},
      {"fn.cluster.add(nowhere)ups1", "0"},
      {"fn.cluster.add(rack)nobody", "0"},
      // renames
      {"fn.cluster.set_name(rack)", "0"},
      {"fn.cluster.set_name(rack)room", "0"},
      {"fn.cluster.set_name(rack)ups1", "0"},
      {"fn.cluster.set_name(rack)r1", "0"},
      {"fn.cluster.set_name(rack)Top", "0"},
      {"fn.cluster.set_name(rack)x\ty", "0"},
      {"fn.cluster.set_name)room", "0"},
      {"fn.cluster.set_name)ups1", "0"},
      {"fn.cluster.set_name)x\x01", "0"},
      {"fn.cluster.set_name(nowhere)x", "0"},
      // other refusals
      {"fn.cluster.add_remote)x,2993,M", "0"},
      {"fn.cluster.remove)nobody", "0"},
      {"fn.cluster.remove(rack)ups1", "0"},  // not below that cluster
      {"fn.cluster.bogus)x", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ask(c.body), c.answer) << c.body;
    EXPECT_EQ(host.run_jobs(), Calls{}) << c.body;
    EXPECT_EQ(tree_locked(), before) << c.body;
  }
  EXPECT_EQ(host.tree.name, "Top");
  EXPECT_EQ(host.tree.findCluster("rack")->name, "rack");

  EXPECT_EQ(ask("fn.other.add_cluster)x"), "0");
  EXPECT_EQ(host.run_jobs(), Calls{});  // not a tree edit at all
}

// The bound is the whole file: a tree near the load limit takes no further node.
TEST_F(ControlCommandsTest, AnEditThatWouldMakeTheFileTooLargeToLoadIsRefused) {
  const std::string pad(1000, 'p');
  {
    wxMutexLocker lock(tree_mutex);
    // Room left under 1200 bytes: enough for a small remote, not for a padded one.
    std::size_t bound = config_file_bound(host.cfg, host.tree);
    for (int i = 0; bound + 1200 <= NOXCfgHelper::kMaxFileBytes; ++i) {
      const std::string name = "bulk" + std::to_string(i);
      host.tree.addRemote(name, "2993", pad, "Master");
      bound += remote_entry_bound(name, "2993", pad, "Master");
    }
    ASSERT_EQ(bound, config_file_bound(host.cfg, host.tree));
  }
  EXPECT_EQ(ask("fn.cluster.add_remote)one,2993,M,Master"), "1");
  EXPECT_EQ(ask("fn.cluster.add_remote)two,2993," + pad + ",Master"), "0");
  EXPECT_EQ(ask("fn.cluster.add_cluster)" + std::string(1500, 'c')), "0");
  EXPECT_EQ(host.tree.find("two"), nullptr);
}

TEST_F(ControlCommandsTest, RemovingForgetsTheWatchOfEverythingThatWent) {
  // A nested cluster can no longer be made over the channel, but removal still copes.
  Cluster* rack = host.tree.addCluster("rack").get();
  add_connected(*rack, "r2");
  add_connected(*rack->addCluster("shelf"), "r3");

  EXPECT_EQ(ask("fn.cluster.remove)nobody"), "0");
  EXPECT_EQ(ask("fn.cluster.remove(rack)ups1"), "0");  // not below that cluster
  EXPECT_EQ(host.run_jobs(), Calls{});
  EXPECT_TRUE(host.erased().empty());

  EXPECT_EQ(ask("fn.cluster.remove)rack"), "1");
  EXPECT_EQ(host.run_jobs(), (Calls{"check", "save"}));
  EXPECT_EQ(host.erased(), (std::vector<std::string>{"r2", "shelf", "r3"}));
  EXPECT_EQ(host.tree.find("r3"), nullptr);
  EXPECT_FALSE(bNeedDelete.load());

  EXPECT_EQ(ask("fn.cluster.remove(room)ups2"), "1");
  EXPECT_EQ(host.erased().back(), "ups2");
  EXPECT_EQ(host.tree.find("ups2"), nullptr);
}

TEST_F(ControlCommandsTest, CommandsWithoutAVerb) {
  struct Case {
    std::string body;
    Calls jobs;
  } cases[] = {
      {"save_complete", {"shut"}},
      {"save_config", {}},  // written at once, below
      {"face_exit", {"exit"}},
      {"face_exit)now", {"exit"}},
      {"run_at_debug_mode", {}},
  };
  debug_mode = false;
  for (const auto& c : cases) {
    EXPECT_EQ(ask(c.body), "1") << c.body;
    EXPECT_EQ(host.run_jobs(), c.jobs) << c.body;
  }
  EXPECT_TRUE(debug_mode.load());
}

// The answer to save_config says whether the file was written.
TEST_F(ControlCommandsTest, SaveConfigAnswersWithTheResultOfTheSave) {
  for (const bool works : {true, false}) {
    host.save_works = works;
    const int before = host.immediate_saves;
    EXPECT_EQ(ask("save_config"), works ? "1" : "0");
    EXPECT_EQ(host.immediate_saves, before + 1);
    EXPECT_EQ(host.run_jobs(), Calls{});
  }
}

TEST_F(ControlCommandsTest, CommandsWaitForTheTreeLock) {
  for (const char* body : {"get.cfg.pwd", "get.remote.ip(ups1", "set.cfg.shutdelay)5", "fn.cluster.add_cluster)x"}) {
    tree_mutex.Lock();  // as if the main thread were handling datagrams
    auto answer = std::async(std::launch::async, [&] { return ask(body); });
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << body;
    tree_mutex.Unlock();
    EXPECT_NE(answer.get(), "0") << body;
  }
}

}  // namespace

// Rehearsal and cancel are answered by the main thread: the channel's thread waits for the
// job, and its answer names the peer's uid. Malformed delays never reach the main thread.
TEST_F(ControlCommandsTest, RehearsalAndCancelAreAnsweredByTheMainThread) {
  struct Case {
    std::string body;
    std::string main_answer;
    Calls jobs;
    std::string answer;
  } cases[] = {
      {"test_shutdown", "1", {"rehearse -1 uid 1000"}, "1"},
      {"test_shutdown(0", "busy", {"rehearse 0 uid 1000"}, "busy"},
      {"test_shutdown( 65536", "rehearsing", {"rehearse 65536 uid 1000"}, "rehearsing"},
      {"test_shutdown(65537", "1", {}, "0"},
      {"test_shutdown(-1", "1", {}, "0"},
      {"test_shutdown(", "1", {}, "0"},
      {"test_shutdown(5s", "1", {}, "0"},
      {"cancel_sequence", "committed", {"cancel uid 1000"}, "committed"},
      {"cancel_sequence)x", "1", {}, "0"},  // not the command: an unknown one without a verb
      {"test_shutdownx", "1", {}, "0"},
  };
  commands.set_peer_uid(1000);
  for (const auto& c : cases) {
    host.sequence_answer = c.main_answer;
    std::string answer;
    std::thread channel([&] { answer = ask(c.body); });
    Calls ran;
    if (!c.jobs.empty()) {
      // Stands in for the main thread once the channel's thread has posted its job.
      for (int i = 0; i < 1000 && host.pending_jobs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ran = host.run_jobs();
    }
    channel.join();
    EXPECT_EQ(ran, c.jobs) << c.body;
    EXPECT_EQ(answer, c.answer) << c.body;
    EXPECT_EQ(host.pending_jobs(), 0u) << c.body;
  }
}

// A main thread that does not take the job in time gets a "0" out to the peer, and the job
// then does nothing: a rehearsal the peer was told was refused must not start later.
TEST_F(ControlCommandsTest, ABusyMainThreadRefusesAndTheLateJobDoesNothing) {
  commands.set_main_thread_wait(std::chrono::milliseconds(20));
  EXPECT_EQ(ask("test_shutdown(3"), "0");
  EXPECT_EQ(host.pending_jobs(), 1u);
  EXPECT_EQ(host.run_jobs(), Calls{});
}

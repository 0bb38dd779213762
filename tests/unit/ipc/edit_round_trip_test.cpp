// Whatever the control channel accepts, the configuration file holds: random edit sequences
// (tree edits, remote changes, settings) run through the control commands, then the result
// is saved, loaded back into fresh objects, and must read the same. Refused edits must leave
// nothing behind that the file would lose.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "helper/cfg_helper.h"
#include "helper/cfg_size.h"
#include "ipc/control_commands.h"
#include "ipc_test_support.h"

namespace {

// Names with non-ASCII characters round-trip once texts convert as UTF-8 whatever the
// process locale; until that is in, the generator keeps to ASCII.
constexpr bool kUtf8Names = true;
// Two settings texts do not survive the file today: an Alias that begins or ends with blanks
// loads without them, and an empty Pwd loads as the default password. Until the settings
// refuse or keep them, the generator keeps settings texts away from those edges.
constexpr bool kSettingsTextEdges = false;

// Every node with what the file keeps of it; the root's own name is not kept.
std::string tree_text(const Cluster& c, bool top = true) {
  std::string out = (top ? std::string() : c.name) + "{";
  for (const auto& child : c.children) {
    if (child->isRemote()) {
      const auto& r = static_cast<const Remote&>(*child);
      out += "R[" + r.name + "|" + r.getServ() + "|" + r.getModel() + "|" + r.getPowerBy() + "]";
    } else {
      out += "C[" + tree_text(static_cast<const Cluster&>(*child), false) + "]";
    }
  }
  return out + "}";
}

std::string settings_text(const NOXConfig& c) {
  std::string out = c.alias() + "|" + std::to_string(c.shut_delay()) + "|" + std::to_string(c.enable_script()) +
                    std::to_string(c.enable_user_run()) + std::to_string(c.cancel_if()) + "|" + c.script() + "|" +
                    std::to_string(c.max_script_time()) + "|" + std::to_string(c.action()) + "|" + c.pwd() + "|" +
                    c.lang() + "|";
  for (int i = 0; i < kEventCount; ++i) out += c.is_event_accepted(i) ? '1' : '0';
  return out;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  // Mostly plain, often with blanks, quotes, markup characters and commas; now and then
  // empty or with a control character, which the commands must refuse.
  std::string text(bool allow_comma = true) {
    static const std::vector<std::string> pieces = {"ups", "rack", "a", "B", "7", " ", "\"", "'", "&", "<", ">",
                                                    "&amp;", "(", "x y", "-", ".", "="};
    static const std::vector<std::string> utf8 = {"\xc3\xa9", "\xc3\x9f", "\xe6\x97\xa5", "\xf0\x9f\x94\x8b"};
    if (chance(3)) return std::string();
    std::string s;
    const int n = 1 + pick(4);
    for (int i = 0; i < n; ++i) {
      const int k = pick(100);
      if (k < 3) s += static_cast<char>(pick(0x20));
      else if (k < 4) s += '\x7f';
      else if (k < 8 && allow_comma) s += ',';
      else if (k < 14 && kUtf8Names) s += utf8[pick(static_cast<int>(utf8.size()))];
      else s += pieces[pick(static_cast<int>(pieces.size()))];
    }
    return s;
  }

  // A field of add_remote's data: commas escaped.
  static std::string field(const std::string& s) {
    std::string out;
    for (const char c : s) {
      if (c == ',') out += '\\';
      out += c;
    }
    return out;
  }

  std::mt19937 rng_;
};

class EditRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { saved_events_ = accepted_events->bits(); }
  void TearDown() override {
    for (int i = 0; i < kEventCount; ++i) accepted_events->set(i, (saved_events_ >> i) & 1u);
  }

  // Some name in the tree (or a fresh one), as a request would name it.
  std::string some_name(FakeHost& host, Generator& g) {
    std::vector<std::string> names;
    {
      wxMutexLocker lock(tree_mutex);
      collect(host.tree, names);
    }
    if (names.empty() || g.chance(30)) return g.text(false);
    return names[g.pick(static_cast<int>(names.size()))];
  }
  static void collect(const Cluster& c, std::vector<std::string>& names) {
    for (const auto& child : c.children) {
      names.push_back(child->name);
      if (!child->isRemote()) collect(static_cast<const Cluster&>(*child), names);
    }
  }

  std::string random_request(FakeHost& host, Generator& g) {
    static const char* const powers[] = {"Master", "LS1", "LS2", "", "LS3", "master"};
    static const char* const langs[] = {"en", "de", "fr", "ja"};
    const std::string target = g.chance(50) ? std::string() : some_name(host, g);
    switch (g.pick(12)) {
      case 0: case 1: case 2:
        return "fn.cluster.add_remote(" + target + ")" + Generator::field(g.text()) + "," +
               Generator::field(g.chance(70) ? "2993" : g.text()) + "," + Generator::field(g.text()) + "," +
               powers[g.pick(6)];
      case 3: return "fn.cluster.add_cluster(" + target + ")" + g.text();
      case 4: return "fn.cluster.add(" + target + ")" + some_name(host, g);
      case 5: return "fn.cluster.remove(" + target + ")" + some_name(host, g);
      case 6: return "fn.cluster.set_name(" + target + ")" + (g.chance(50) ? some_name(host, g) : g.text());
      case 7: return "set.remote.type(" + some_name(host, g) + ")" + g.text();
      case 8: return "set.remote.power(" + some_name(host, g) + ")" + powers[g.pick(6)];
      case 9: {
        static const char* const numbers[] = {"shutdelay", "max_script_time", "enable_script", "enable_user_run",
                                              "ignore_restore", "action"};
        return std::string("set.cfg.") + numbers[g.pick(6)] + ")" + std::to_string(g.pick(3) == 0 ? g.pick(70000) : g.pick(3));
      }
      case 10: return "set.cfg.accept)" + std::to_string(g.pick(14)) + "," + std::to_string(g.pick(2));
      default: {
        // Settings texts without control characters: their checks are the settings' own.
        std::string t = g.text();
        for (char& c : t)
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
        if (!kSettingsTextEdges) t = "[" + t + "]";
        switch (g.pick(4)) {
          case 0: return "set.cfg.alias)" + t;
          case 1: return "set.cfg.script)/opt/" + t;
          case 2: return "set.cfg.pwd)" + t;
          default: return std::string("set.cfg.lang)") + langs[g.pick(4)];
        }
      }
    }
  }

 private:
  uint16_t saved_events_ = 0;
};

TEST_F(EditRoundTrip, WhatTheChannelAcceptsLoadsBackTheSame) {
  TempDir dir;
  const wxString folder = wxString(dir.path() + "/");
  int nodes_seen = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    FakeHost host;
    ControlCommands commands(host);
    Generator g(seed);
    std::vector<std::string> requests;
    for (int i = 0; i < 60; ++i) {
      requests.push_back(random_request(host, g));
      commands.OnRequest(requests.back());
      host.run_jobs();
    }
    std::string history;
    for (const auto& r : requests) history += "\n  " + r;

    wxMutexLocker lock(tree_mutex);
    std::string why;
    ASSERT_TRUE(NOXCfgHelper::save(&host.cfg, &host.tree, folder, &why)) << "seed " << seed << ": " << why;
    const std::string saved_tree = tree_text(host.tree);
    const std::string saved_settings = settings_text(host.cfg);
    for (int i = 0; i < kEventCount; ++i) accepted_events->set(i, i % 2 == 0);  // loading must set them back

    NOXConfig cfg;
    Non_Cluster root("", nullptr);
    ASSERT_TRUE(NOXCfgHelper::load(&cfg, &root, folder)) << "seed " << seed << history;
    EXPECT_EQ(tree_text(root), saved_tree) << "seed " << seed << history;
    EXPECT_EQ(settings_text(cfg), saved_settings) << "seed " << seed << history;
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(NOXCfgHelper::kFileName).c_str(), &st), 0);
    EXPECT_LE(static_cast<std::size_t>(st.st_size), config_file_bound(host.cfg, host.tree)) << "seed " << seed;
    std::vector<std::string> names;
    collect(root, names);
    nodes_seen += static_cast<int>(names.size());
  }
  EXPECT_GT(nodes_seen, 150) << "the generator hardly ever made an edit the agent accepts";
}

}  // namespace

// libFuzzer target: random edit sequences through the control commands, then the result is
// saved to the configuration file and loaded back into fresh objects; the device tree must
// read the same and the numeric settings keep their values. Any difference aborts. Built
// and run by scripts/fuzz.
//
// The input is up to 32 request bodies separated by newlines, run in order on an empty
// tree. A line that starts with a byte below 0x20 has that byte replaced by a command head
// (mostly tree edits), so sequences of edits are reached without guessing keywords.
#include <stdlib.h>
#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "helper/cfg_helper.h"
#include "helper/noxconfig.h"
#include "ipc/control_commands.h"
#include "ipc/control_host.h"
#include "model/tree.h"

namespace {

// Texts convert through the process locale until they are handled as UTF-8 whatever the
// locale; until then a byte above 0x7F cannot round-trip and the input keeps to ASCII.
constexpr bool kAsciiOnly = false;

void require(bool ok) {
  if (!ok) std::abort();
}

class Host : public ControlHost {
 public:
  NOXConfig& config() override { return cfg; }
  Cluster& root() override { return tree; }
  std::string base_dir() const override { return "/srv/"; }
  void post_job(std::function<void()>) override {}
  void erase_watch(const std::string&) override {}
  void rebuild_query_block() override {}
  void push_remote_info() override {}
  void save_config_job() override {}
  bool save_config_now() override { return true; }
  void cluster_shutdown_check() override {}
  void shut() override {}
  void request_exit() override {}
  status::AgentFacts agent_facts() override {
    status::AgentFacts f;
    f.version = "0.0";
    f.sequence.known = true;
    return f;
  }

  NOXConfig cfg{"fuzz"};
  Non_Cluster tree{"", nullptr};
};

const char* const kHeads[] = {
    "fn.cluster.add_remote(",  "fn.cluster.add_remote)",  "fn.cluster.add_cluster(", "fn.cluster.add_cluster)",
    "fn.cluster.add(",         "fn.cluster.remove(",      "fn.cluster.set_name(",    "set.remote.type(",
    "set.remote.power(",       "set.cfg.shutdelay)",      "set.cfg.action)",         "set.cfg.accept)",
    "set.cfg.max_script_time)", "set.cfg.enable_script)",
};

std::string expand(const std::string& line) {
  if (line.empty() || static_cast<unsigned char>(line[0]) >= 0x20) return line;
  const std::size_t n = sizeof kHeads / sizeof kHeads[0];
  return kHeads[static_cast<unsigned char>(line[0]) % n] + line.substr(1);
}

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

std::string numbers_text(const NOXConfig& c) {
  return std::to_string(c.shut_delay()) + "|" + std::to_string(c.max_script_time()) + "|" +
         std::to_string(c.action()) + "|" + std::to_string(c.enable_script());
}

std::string folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wxInitialize();
  wxLog::EnableLogging(false);
  char tmpl[] = "/tmp/noxfuzz.XXXXXX";
  const char* d = mkdtemp(tmpl);
  require(d != nullptr);
  folder = std::string(d) + "/";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (kAsciiOnly)
    for (char& c : input)
      if (static_cast<unsigned char>(c) > 0x7F) c = '?';

  Host host;
  ControlCommands commands(host);
  std::size_t start = 0;
  for (int n = 0; n < 32 && start <= input.size(); ++n) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    commands.OnRequest(expand(input.substr(start, end - start)));
    start = end + 1;
  }

  wxMutexLocker lock(tree_mutex);
  require(NOXCfgHelper::save(&host.cfg, &host.tree, folder));
  NOXConfig cfg{"fuzz"};
  Non_Cluster root("", nullptr);
  require(NOXCfgHelper::load(&cfg, &root, folder));
  require(tree_text(root) == tree_text(host.tree));
  require(numbers_text(cfg) == numbers_text(host.cfg));
  return 0;
}

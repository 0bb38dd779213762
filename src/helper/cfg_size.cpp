#include "helper/cfg_size.h"

#include "helper/noxconfig.h"
#include "model/tree.h"

namespace {

// Everything of an entry but its texts, as the writer lays it out without indentation:
// <Remote name="" serv="" model="" powerby=""/> and <Cluster name=""></Cluster>.
constexpr std::size_t kRemoteOverhead = 46;
constexpr std::size_t kClusterOverhead = 27;
// The XML declaration, the document element with its attributes and every fixed setting.
constexpr std::size_t kSettingsOverhead = 1024;
// The longest event delay entry: <EventDelay event="RemainTime">ShutDelay</EventDelay>.
constexpr std::size_t kEventDelayEntry = 52;

// "&quot;" is the longest form a byte takes in the file.
std::size_t escaped_bound(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) {
    switch (c) {
      case '&': case '<': case '>': case '"': case '\'': case '\t': case '\n': case '\r':
        n += 6;
        break;
      default:
        n += 1;
    }
  }
  return n;
}

std::size_t tree_bound(const Cluster& c) {
  std::size_t n = 0;
  for (const auto& child : c.children) {
    if (child->isRemote()) {
      const auto& r = static_cast<const Remote&>(*child);
      n += remote_entry_bound(r.name, r.getServ(), r.getModel(), r.getPowerBy());
    } else {
      n += cluster_entry_bound(child->name) + tree_bound(static_cast<const Cluster&>(*child));
    }
  }
  return n;
}

}  // namespace

std::size_t remote_entry_bound(const std::string& name, const std::string& serv, const std::string& model,
                               const std::string& powerby) {
  return kRemoteOverhead + escaped_bound(name) + escaped_bound(serv) + escaped_bound(model) +
         escaped_bound(powerby);
}

std::size_t cluster_entry_bound(const std::string& name) { return kClusterOverhead + escaped_bound(name); }

std::size_t config_file_bound(const NOXConfig& cfg, const Cluster& root) {
  // The password is written in base64: four bytes for every three.
  const std::size_t pwd = (cfg.pwd().size() + 2) / 3 * 4;
  std::size_t event_delays = 0;  // written only where they differ from the default
  for (int code = 0; code < NOXConfig::kEvents; ++code)
    if (cfg.event_delay(code) != NOXConfig::default_event_delay(code)) event_delays += kEventDelayEntry;
  return kSettingsOverhead + escaped_bound(cfg.alias()) + escaped_bound(cfg.script()) + pwd +
         escaped_bound(cfg.lang()) + event_delays + tree_bound(root);
}

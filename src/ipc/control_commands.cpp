#include "ipc/control_commands.h"

#include "ipc/socket_io.h"

#include <wx/log.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <atomic>
#include <future>
#include <memory>
#include <tuple>
#include <vector>

#include "helper/cfg_helper.h"
#include "helper/cfg_size.h"
#include "helper/event_delays.h"
#include "helper/clock.h"
#include "helper/noxconfig.h"
#include "helper/parse_u32.h"
#include "helper/script_check.h"
#include "helper/settings_table.h"
#include "helper/utf8_text.h"
#include "ipc/control_host.h"
#include "ipc/status_document.h"
#include "ipc/status_reports.h"
#include "ipc/text_split.h"
#include "logger/log_ops.h"
#include "model/tree.h"

namespace {

// verb.section.property(argument
struct Item {
  std::string verb, section, property, argument;
};

Item split_item(const std::string& item) {
  Item it;
  std::string name, rest;
  std::tie(name, it.argument) = ipc::split_first(item, '(');
  std::tie(it.verb, rest) = ipc::split_first(name, '.');
  std::tie(it.section, it.property) = ipc::split_first(rest, '.');
  return it;
}

wxString w(const std::string& s) { return to_wide(s); }

// The file holds UTF-8 text: bytes that are not UTF-8 would be written as nothing.
bool file_name_ok(const std::string& s) { return is_storable_name(s) && is_utf8(s); }
bool file_text_ok(const std::string& s) { return is_storable_text(s) && is_utf8(s); }

// Every name below a cluster, at any depth.
void collect_names(const Cluster& c, std::vector<std::string>& names) {
  for (const auto& child : c.children) {
    names.push_back(child->name);
    if (!child->isRemote()) collect_names(static_cast<const Cluster&>(*child), names);
  }
}

}  // namespace

std::string ControlCommands::OnRequest(const std::string& body) {
  std::string answer;
  if (SequenceRequest(body, answer)) return answer;
  if (ipc::starts_with(body, "get")) return OnGet(body);
  if (ipc::starts_with(body, "set") || ipc::starts_with(body, "fn")) {
    const auto [item, data] = ipc::split_first(body, ')');
    return OnPoke(item, data) ? "1" : "0";
  }
  return OnExec(ipc::split_first(body, ')').first) ? "1" : "0";
}

std::string ControlCommands::OnGet(const std::string& item) {
  const Item it = split_item(item);
  if (it.verb != "get") return std::string();
  if (it.section == "remote") return RemoteQuery(it.argument, it.property);
  if (it.section == "exec_path") return host_.base_dir();
  if (it.section == "all_rt_info") {
    wxMutexLocker lock(tree_mutex);
    return full_status_report(host_.root());
  }
  if (it.section == "protect_setting") {
    wxMutexLocker lock(tree_mutex);
    return protect_setting_report(host_.config());
  }
  if (it.section == kStatusDocumentItem) return StatusDocument();
  if (it.section == kSavedConfigItem) {
    std::string text;
    wxMutexLocker lock(tree_mutex);
    return NOXCfgHelper::document_text(&host_.config(), &host_.root(), text) ? text : std::string();
  }
  if (it.section == "cfg" && it.property == "pwd") {
    wxMutexLocker lock(tree_mutex);
    return host_.config().pwd();
  }
  if (it.section == "cfg" && it.property == event_delays::kProperty) {
    wxMutexLocker lock(tree_mutex);
    return event_delays::channel_text(host_.config());
  }
  return std::string();
}

std::string ControlCommands::StatusDocument() {
  status::AgentFacts facts = host_.agent_facts();  // before tree_mutex: it may wait for the main thread
  wxMutexLocker lock(tree_mutex);
  facts.action = host_.config().action();
  return status::encode(status::build(host_.root(), facts, clock_now()));
}

std::string ControlCommands::RemoteQuery(const std::string& argument, const std::string& property) {
  const auto [name, parameter] = ipc::split_first(argument, ',');
  std::string answer;
  {
    wxMutexLocker lock(tree_mutex);
    const Remote* r = host_.root().findRemote(name);
    if (!r) return std::string();
    if (property == "hostname")
      answer = r->getHostName();
    else if (property == "ip")
      answer = r->getIp();
    else if (property == "shutstatus")
      answer = r->eventStatusText();
    else if (property == "commstatus")
      answer = std::to_string(r->getConnStatus());
    else if (property == "ups_shut_delay")
      answer = std::to_string(r->getUpsShutdownDelay());
  }
  log_debug(wxString::Format("IPC(Server): get remote %s's property %s with parameter %s return %s", w(name),
                             w(property), w(parameter), w(answer)));
  return answer;
}

bool ControlCommands::OnPoke(const std::string& item, const std::string& data) {
  const Item it = split_item(item);
  log_debug(wxString::Format("IPC(Server): OnPoke, item: %s, data: %s", w(item), w(data)));
  if (it.verb == "set") {
    if (it.section == "remote") return SetRemote(it.argument, it.property, data);
    if (it.section == "cfg") return SetConfig(it.property, data);
    return false;
  }
  if (it.verb == "fn" && it.section == "cluster") return EditTree(it.argument, it.property, data);
  return false;
}

bool ControlCommands::SetRemote(const std::string& name, const std::string& property, const std::string& data) {
  bool ok = false;
  {
    wxMutexLocker lock(tree_mutex);
    if (Remote* r = host_.root().findRemote(name)) {
      // Only what the file can hold: a text without control characters, a known power source.
      if (property == "type")
        ok = file_text_ok(data) && r->setModel(data);
      else if (property == "power")
        ok = is_power_by(data) && r->setPowerBy(data);
    }
  }
  if (ok) host_.post_job([h = &host_] { h->save_config_job(); });
  log_debug(wxString::Format("IPC(Server): set remote %s's property %s with parameter %s, return %d", w(name),
                             w(property), w(data), ok ? 1 : 0));
  return ok;
}

bool ControlCommands::SetConfig(const std::string& property, const std::string& data) {
  ControlHost* h = &host_;
  bool ok = false;
  std::function<void()> job;
  std::string script_line;  // said at once when a new script cannot run
  {
    wxMutexLocker lock(tree_mutex);
    NOXConfig& cfg = host_.config();
    uint32_t n = 0;
    if (const settings::Row* row = settings::by_property(property)) {
      ok = settings::set_from_channel(*row, cfg, data);
      switch (row->follow_up) {
        case settings::FollowUp::RebuildQueryBlock: job = [h] { h->rebuild_query_block(); }; break;
        case settings::FollowUp::SaveFile: job = [h] { h->save_config_job(); }; break;
        case settings::FollowUp::ShutdownCheckWhenOn:
          if (row->number(cfg) != 0) job = [h] { h->cluster_shutdown_check(); };
          break;
        case settings::FollowUp::None: break;
      }
      if (ok && property == "script" && !data.empty())
        script_line = script_problem(data);
    } else if (property == event_delays::kProperty) {
      // A shorter delay for an event that asks now cuts a running delay at once.
      ok = event_delays::set_from_channel(cfg, data);
      if (ok) job = [h] { h->cluster_shutdown_check(); };
    } else if (property == "accept") {
      const std::vector<std::string> parts = ipc::split_escaped(data, ',');
      uint32_t code = 0;
      ok = parts.size() == 2 && parse_u32(parts[0], code) && parse_u32(parts[1], n) &&
           code < static_cast<uint32_t>(kEventCount) && cfg.set_event_accept(static_cast<int>(code), n == 1);
      if (ok && n == 1) job = [h] { h->cluster_shutdown_check(); };
    }
  }
  if (ok && job) host_.post_job(std::move(job));
  if (!script_line.empty()) wxLogMessage("%s", w(script_line));
  log_debug(wxString::Format("IPC(Server): set property %s of configuration class with data %s, return %d",
                             w(property), w(data), ok ? 1 : 0));
  return ok;
}

bool ControlCommands::EditTree(const std::string& cluster, const std::string& operation, const std::string& data) {
  bool ok = false;
  {
    wxMutexLocker lock(tree_mutex);
    Cluster& root = host_.root();
    Cluster* target = cluster.empty() ? &root : root.findCluster(cluster);
    if (target) {
      if (operation == "add")
        ok = Move(root, *target, data);
      else if (operation == "add_remote")
        ok = AddRemote(root, *target, data);
      else if (operation == "add_cluster")
        ok = AddCluster(root, *target, data);
      else if (operation == "remove")
        ok = Remove(*target, data);
      else if (operation == "set_name")
        ok = Rename(root, *target, data);
    }
  }
  // A refused edit changed nothing, so there is nothing to save.
  if (ok) host_.post_job([h = &host_] { h->save_config_job(); });
  return ok;
}

// tree_mutex held. The file holds clusters only at the top level, so a cluster may move
// only to the root; attach itself refuses a move under the node itself or below it.
bool ControlCommands::Move(Cluster& root, Cluster& target, const std::string& name) {
  IRemote* node = root.find(name);
  if (!node || (!node->isRemote() && &target != &root)) return false;
  return target.attach(node);
}

// tree_mutex held. The new remote's name is new to the whole tree, all its texts can be
// written to the file, and the file stays small enough to be loaded back.
bool ControlCommands::AddRemote(Cluster& root, Cluster& target, const std::string& data) {
  const std::vector<std::string> p = ipc::split_escaped(data, ',');
  if (p.size() != 4) return false;
  const std::string &name = p[0], &serv = p[1], &model = p[2], &powerby = p[3];
  if (!file_name_ok(name) || name_in_tree(root, name) || !file_text_ok(serv) ||
      !file_text_ok(model) || !is_power_by(powerby))
    return false;
  if (!FileHasRoomFor(remote_entry_bound(name, serv, model, powerby))) return false;
  return target.addRemote(name, serv, model, powerby) != nullptr;
}

// tree_mutex held.
bool ControlCommands::AddCluster(Cluster& root, Cluster& target, const std::string& name) {
  if (&target != &root || !file_name_ok(name) || name_in_tree(root, name)) return false;
  if (!FileHasRoomFor(cluster_entry_bound(name))) return false;
  return target.addCluster(name) != nullptr;
}

// tree_mutex held. The root's name is not written to the file and may be empty; a cluster's
// name must be one the file can hold. Neither may take a name used elsewhere in the tree.
bool ControlCommands::Rename(Cluster& root, Cluster& target, const std::string& name) {
  if (name == target.name) return true;
  const bool name_ok = &target == &root ? file_text_ok(name) : file_name_ok(name);
  if (!name_ok || name_in_tree(root, name)) return false;
  if (&target != &root && !FileHasRoomFor(cluster_entry_bound(name))) return false;
  target.name = name;
  return true;
}

// tree_mutex held.
bool ControlCommands::FileHasRoomFor(std::size_t entry_bytes) {
  const std::size_t now = config_file_bound(host_.config(), host_.root());
  return now + entry_bytes <= NOXCfgHelper::kMaxFileBytes;
}

// tree_mutex held.
bool ControlCommands::Remove(Cluster& target, const std::string& name) {
  // Every watch entry of what goes, not only the direct children: a remote in a nested
  // cluster would otherwise keep a stale entry that a later remote of that name inherits.
  std::vector<std::string> names;
  if (const Cluster* c = target.findCluster(name))
    collect_names(*c, names);
  else if (const Remote* r = target.findRemote(name))
    names.push_back(r->name);

  bNeedDelete = true;
  const bool ok = target.removeNode(name);
  if (ok) {
    for (const auto& n : names) {
      log_debug("delete timeout watch of " + w(n));
      host_.erase_watch(n);
    }
    host_.post_job([h = &host_] { h->cluster_shutdown_check(); });
  }
  bNeedDelete = false;
  return ok;
}

bool ControlCommands::SequenceRequest(const std::string& body, std::string& answer) {
  const unsigned long uid = peer_uid_;
  ControlHost* h = &host_;
  if (body == "cancel_sequence") {
    answer = AnswerFromMainThread([h, uid] { return h->cancel_sequence(uid); });
    return true;
  }
  const auto [name, argument] = ipc::split_first(body, '(');
  if (name != "test_shutdown") return false;
  long delay = -1;
  if (body.size() > name.size()) {
    uint32_t n = 0;
    if (!parse_u32(argument, n) || n > NOXConfig::kMaxSeconds) {
      answer = "0";
      return true;
    }
    delay = static_cast<long>(n);
  }
  answer = AnswerFromMainThread([h, delay, uid] { return h->start_rehearsal(delay, uid); });
  return true;
}

std::string ControlCommands::AnswerFromMainThread(std::function<std::string()> work) {
  struct Shared {
    std::promise<std::string> answer;
    std::atomic<bool> claimed{false};  // by the job (it runs) or by the waiter (it gave up)
  };
  auto shared = std::make_shared<Shared>();
  std::future<std::string> answer = shared->answer.get_future();
  host_.post_job([shared, work = std::move(work)] {
    if (shared->claimed.exchange(true)) return;
    shared->answer.set_value(work());
  });
  if (answer.wait_for(main_wait_) == std::future_status::ready) return answer.get();
  if (!shared->claimed.exchange(true)) return "0";  // the job will find it claimed and do nothing
  return answer.get();  // the job is running now: its answer comes at once
}

bool ControlCommands::OnExec(const std::string& command) {
  ControlHost* h = &host_;
  bool ok = true;
  if (command == "save_complete") {
    uid_t uid = 0;
    std::string who = "Protective action asked over the control channel";
    if (peer_fd_ >= 0 && ipc::peer_uid(peer_fd_, &uid)) who += " by uid " + std::to_string(uid);
    // Written by the job, on the main thread, so that it comes before the action's own lines.
    host_.post_job([h, who] {
      wxLogMessage("%s", who);
      h->shut();
    });
  }
  else if (command == "run_at_debug_mode")
    debug_mode = true;
  else if (command == "save_config") {
    // Written before the answer, so that the answer says whether the file holds it.
    wxMutexLocker lock(tree_mutex);
    ok = host_.save_config_now();
  }
  else if (command == "face_exit")
    host_.post_job([h] { h->request_exit(); });
  else
    ok = false;
  log_debug("IPC(Server): OnExec: " + w(command));
  return ok;
}

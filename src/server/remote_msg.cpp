#include "server/remote_msg.h"

#include "cipher/block_cipher.h"
#include "ipc/push_bodies.h"
#include "logger/log_memo.h"
#include "logger/log_ops.h"
#include "server/notify_cause.h"
#include "output/msg_output.h"
#include "server/datagram.h"
#include "server/event_parser.h"

namespace {

void handle_one(RemotePayload& p, const RemoteMsgContext& ctx) {
  if (!p.remote) {
    log_debug("Communication Thread post payload with null remote");
    return;
  }
  Remote& remote = *p.remote;
  const wxString name = to_wide(remote.name);
  // The remote must still be in the tree, and be the very object the datagram came for: a
  // remote removed and added again under the same name starts afresh.
  if (ctx.root.findRemote(remote.name) != &remote) {
    log_debug(wxString::Format("Remote %s is not exist", name));
    return;
  }
  if (p.len < datagram::kBodySize) {
    log_debug(wxString::Format("Remote %s package size < 96", name));
    return;
  }
  cipher::decrypt(p.data, datagram::kBodySize, cipher::deviceKey);
  log_debug(wxString::Format("Receive data: %s from %s", wxString(body_hex_dump(p.data, datagram::kBodySize)), name));
  // Nothing of a body outside the format's ranges may reach the remote.
  if (!body_in_range(p.data)) {
    log_debug(wxString::Format("Remote %s package out of range", name));
    return;
  }

  const uint32_t t = ctx.cfg.setting_time();
  const uint32_t d0 = remote.getUpsShutdownDelay();
  const bool d0_was_reasonable = d0 > t;

  remote.setConnStatus(Connected);
  if (remote.getPrevConnStatus() == NotResolved || remote.getPrevConnStatus() == NotConnected) {
    log_debug(wxString::Format("Set the communication status of %s to Connected", name));
    const bool was_lost = LogMemo::instance().is_unreachable(remote.name);
    LogMemo::instance().note_connect(remote.name);
    if (was_lost && ctx.notify) ctx.notify->notify(card_event(NotifyEvent::kCardBack, remote, ""));
  }

  std::vector<int> restored, changed, active;
  EventParser(&remote, p.data, p.len, restored, changed, active);

  // Users are told once per remote and change of state, on the occasions the event log
  // writes its line: a warning whose value keeps changing is not told again.
  const auto hook = [&](const char* what, int i) {
    if (ctx.notify) ctx.notify->notify(card_event(what, remote, event_code_name(i)));
  };
  for (int i : changed)
    if (LogMemo::instance().note_warning(remote.name, i)) {
      ctx.users.event_warning(remote.name, i);
      if (remote.getEventStatus(i) != Shutting) hook(NotifyEvent::kWarning, i);
    }
  for (int i : restored)
    if (LogMemo::instance().note_restore(remote.name, i)) {
      ctx.users.event_restore(remote.name, i);
      hook(NotifyEvent::kRestored, i);
    }
  for (int i : active) {
    const int s = remote.getEventStatus(i);
    if (s == Shutting) {
      const bool known = LogMemo::instance().is_shutting(remote.name, i);
      LogMemo::instance().note_shutting(remote.name, i);
      if (!known) {
        hook(NotifyEvent::kShutting, i);
        if (ctx.new_shutting) ctx.new_shutting();
      }
    } else if (s == Warning) {
      // A shutting event the accepted-event set does not take is a warning for the hook.
      const bool known = LogMemo::instance().is_shutting(remote.name, i);
      LogMemo::instance().note_unaccepted_shutting(remote.name, i);
      if (!known) hook(NotifyEvent::kWarning, i);
    }
  }

  const uint32_t d1 = remote.getUpsShutdownDelay();
  if (d1 <= t && (d0_was_reasonable || d1 != d0)) {
    log_unreasonable_time(remote.name, t, d1);
    ctx.users.unreasonable_time(remote.name, t, d1);
  }

  if (ctx.in_sequence) {
    const wxString info = ctx.remote_info_text ? ctx.remote_info_text(remote) : wxString();
    ctx.pushes.Advise(info);
    log_debug("==== Server send info:" + info);
  } else {
    const wxString msg = to_wide(remote_msg_text(remote, restored, changed));
    ctx.pushes.Advise(msg);
    log_debug("==== Server send warning:" + msg);
  }
}

}  // namespace

void handle_remote_payloads(std::vector<RemotePayload>& payloads, const RemoteMsgContext& ctx) {
  for (auto& p : payloads) {
    if (bNeedDelete) {
      log_debug("Remote is bNeedDelete");
      break;
    }
    handle_one(p, ctx);
  }
}

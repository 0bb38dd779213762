/*
 * Carries each call a component makes to the agent through to the Agent behind it, adding small
 * checks on the way. Datagrams the receiver rejects are counted as drops, and the first drop wakes
 * the main thread to report it. Accepted datagrams are queued one by one, and the main loop is
 * woken once per batch. Resolved addresses are stored under addr_lock. Control commands get their
 * answers as short strings.
 */
#include "app_links.h"

#include <cstdlib>

#include "helper/clock.h"
#include "ipc/push_bodies.h"
#include "logger/log_ops.h"
#include "agent.h"
#include "server/notify_cause.h"
#include "server/datagram.h"
#include "server/noxserver.h"

void AppLinks::note_drop(DropReason reason) {
  // The first drop since the last report wakes the main thread, which tells it in time.
  if (app_.drop_tally().note(reason)) app_.wake_main_loop();
}

// A null result means the source address matches no known remote; it is counted as an
// UnknownSender drop, so the caller only has to discard it.
RemotePtr AppLinks::lookupSender(const sockaddr* from) {
  RemotePtr remote = app_.address_book().lookup(from);
  if (!remote) note_drop(DropReason::UnknownSender);
  return remote;
}

// The length is checked first, so encrypted_body_in_range never sees fewer than kBodySize bytes.
bool AppLinks::accept(const RemotePayload& payload) {
  if (payload.len < datagram::kBodySize) {
    note_drop(DropReason::TooShort);
    return false;
  }
  if (!encrypted_body_in_range(payload.data, payload.len)) {
    note_drop(DropReason::OutOfRange);
    return false;
  }
  return true;
}

// The callback notes a reply in the watch table for a payload whose remote is set. A push that
// displaced an older entry counts as RemoteQueueFull, and a refused one as QueueFull. Nothing here
// wakes the main loop; batchDelivered does that once per batch.
void AppLinks::deliver(RemotePayload&& payload) {
  const DatagramQueue::Push pushed = app_.datagram_queue().push(std::move(payload), [this](const RemotePayload& p) {
    if (p.remote) app_.watch_table().noteReply(p.remote->name, clock_now(), std::rand());
  });
  if (pushed == DatagramQueue::Push::QueuedOverOldest) note_drop(DropReason::RemoteQueueFull);
  else if (pushed == DatagramQueue::Push::Refused) note_drop(DropReason::QueueFull);
}

void AppLinks::batchDelivered() { app_.wake_main_loop(); }

std::string AppLinks::alias() { return app_.cfg()->alias(); }

// Returns -1 while no server exists, that is before the UDP endpoint step and after its stop.
int AppLinks::sendTo(const addrinfo* ai, const unsigned char* bytes, std::size_t len) {
  return app_.server() ? app_.server()->sendTo(ai, bytes, len) : -1;
}

void AppLinks::advise(const wxString& text) { app_.pusher().Advise(text); }

wxString AppLinks::remoteInfoText(const Remote& remote) { return to_wide(remote_info_text(remote)); }

// Taking addr_lock here keeps the rule that resolved addresses change only under that lock.
void AppLinks::storeAddress(Remote& remote, AddrInfoPtr address) {
  wxMutexLocker lock(app_.addr_lock());
  remote.setAddrInfo(std::move(address));
}

void AppLinks::addressesChanged() { app_.publish_addresses(); }

void AppLinks::cardLost(const Remote& remote) {
  app_.notifier().notify(card_event(NotifyEvent::kCardLost, remote, ""));
}

NOXConfig& AppLinks::config() { return *app_.cfg(); }
bool AppLinks::stop_comm() { return app_.stop_comm(); }
void AppLinks::start_comm() { app_.start_comm(); }
void AppLinks::exit_main_loop() { app_.exit_main_loop(); }
void AppLinks::discard_datagrams() { app_.datagram_queue().clear(); }
const Verdict* AppLinks::verdict() { return &app_.verdict(); }

PushSink& AppLinks::pusher() { return app_.pusher(); }
NOXMsgOutput& AppLinks::users() { return app_.users(); }
std::shared_ptr<NOXShutterUnix> AppLinks::make_shutter() { return std::make_shared<NOXShutterUnix>(); }
NotifySink& AppLinks::notifier() { return app_.notifier(); }

void AppLinks::describe_shutting(NotifyEvent& event) {
  const NotifyEvent& cause = app_.shutting_cause();
  event.remote = cause.remote;
  event.cluster = cause.cluster;
  event.events = cause.events;
}

// model() asserts the tree exists, so this is valid only between the configuration step and its
// stop.
Cluster& AppLinks::root() { return *app_.model(); }
status::AgentFacts AppLinks::agent_facts() { return app_.agent_facts(); }

std::string AppLinks::base_dir() const { return to_narrow(app_.base_dir()); }
void AppLinks::post_job(std::function<void()> job) { app_.post_job(std::move(job)); }

void AppLinks::erase_watch(const std::string& name) {
  app_.watch_table().erase(name);
  // The removed remote must no longer be matched by the receiver.
  app_.publish_addresses();
}

void AppLinks::rebuild_query_block() { app_.rebuild_query_block(); }
void AppLinks::push_remote_info() { ::push_remote_info(*app_.model(), app_.pusher()); }
// This only marks the file dirty, and the main loop saves a burst of edits once. save_config_now
// writes at once, with the caller holding tree_mutex.
void AppLinks::save_config_job() { app_.mark_config_dirty(); }
bool AppLinks::save_config_now() { return app_.save_config_job(); }
// Passes true because callers reach this from jobs, which already hold tree_mutex.
void AppLinks::cluster_shutdown_check() { app_.cluster_shutdown_check(true); }
void AppLinks::shut() { app_.shut(); }
void AppLinks::request_exit() { app_.exit_main_loop(); }

// A negative delay takes the configured shut_delay; for example, -1 with shut_delay 30 asks for 30
// seconds. "0" means no sequence exists or it is stopping.
std::string AppLinks::start_rehearsal(long delay, unsigned long uid) {
  ShutdownSequence* seq = app_.shutdown_sequence();
  if (!seq) return "0";
  const uint32_t seconds = delay < 0 ? app_.cfg()->shut_delay() : static_cast<uint32_t>(delay);
  switch (seq->start_rehearsal(seconds, uid)) {
    case ShutdownSequence::RehearsalStart::Started: return "1";
    case ShutdownSequence::RehearsalStart::RealSequenceRunning: return "busy";
    case ShutdownSequence::RehearsalStart::AlreadyRehearsing: return "rehearsing";
    case ShutdownSequence::RehearsalStart::NoAction: return "no_action";
    case ShutdownSequence::RehearsalStart::Stopping: break;
  }
  return "0";
}

// "0" comes only when no sequence exists or the result is outside the listed cases.
std::string AppLinks::cancel_sequence(unsigned long uid) {
  ShutdownSequence* seq = app_.shutdown_sequence();
  if (!seq) return "0";
  switch (seq->cancel(uid)) {
    case ShutdownSequence::CancelResult::Rehearsal: return "rehearsal";
    case ShutdownSequence::CancelResult::RealDelay: return "sequence";
    case ShutdownSequence::CancelResult::Committed: return "committed";
    case ShutdownSequence::CancelResult::Nothing: return "nothing";
  }
  return "0";
}

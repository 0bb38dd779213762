#include "sender/send_thread.h"

#include <wx/arrstr.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "helper/clock.h"
#include "ipc/push_bodies.h"
#include "logger/log_ops.h"

SendThread::SendThread(Sender& sender, std::function<Cluster*()> root, PushSink& pushes)
    : LoopThread("nox-sender"), sender_(sender), root_(std::move(root)), pushes_(pushes) {}

SendThread::~SendThread() { stop(); }

int SendThread::pauseAfterPass(const Sender::NextPass& next, std::time_t now) {
  if (next.soon) return kPassPauseMs;
  if (next.due == 0) return kUntilPoked;
  // Queries are timed in whole seconds: sleeping the difference from the second the pass
  // ended in wakes at or after the second the query is due.
  if (next.due <= now) return kPassPauseMs;
  // Never longer than the regular period: a clock stepped back must not silence a card.
  return static_cast<int>(std::min<std::time_t>(next.due - now, Sender::kQueryPeriod)) * 1000;
}

int SendThread::onePass() {
  wxArrayString timeouts;
  Sender::Lookup lookup;
  // The main thread or a command goes first; try again at the regular pace.
  if (tree_mutex.TryLock() != wxMUTEX_NO_ERROR) return kPassPauseMs;
  int next = kPassPauseMs;
  try {
    if (Cluster* root = root_()) {
      timeouts = sender_.runPass(*root);
      next = pauseAfterPass(sender_.nextPass(), clock_now());
      lookup = sender_.takeLookup();
    } else {
      next = kUntilPoked;
    }
  } catch (...) {
    log_debug("OnSend catch a exception");
  }
  tree_mutex.Unlock();
  if (!timeouts.empty()) {
    std::vector<std::string> names;
    for (const auto& name : timeouts) names.push_back(to_narrow(name));
    pushes_.Advise(to_wide(timeout_text(names)));
  }
  if (lookup) lookUpWithoutTree(lookup);
  return next;
}

void SendThread::lookUpWithoutTree(const Sender::Lookup& lookup) {
  // A name server may take seconds to answer, or never: the tree stays free meanwhile, so
  // a notification that arrives now is decided on at once.
  const Sender::LookupResult result = sender_.lookUp(lookup);
  wxMutexLocker tree(tree_mutex);  // held only briefly by the main thread and commands
  try {
    if (Cluster* root = root_()) sender_.applyLookup(*root, lookup, result);
  } catch (...) {
    log_debug("OnSend catch a exception");
  }
}

bool SendThread::begin() {
  // Let the start settle (the first reload, the receiver) before the first pass.
  if (pause(kStartDelayMs)) return false;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return true;
}

bool SendThread::step() {
  pause(onePass());
  return true;
}

// The sender thread: passes of the Sender over the device tree, each when a card's query
// falls due (about once a second while a card is silent or waits for resolution).
#pragma once

#include <ctime>
#include <functional>

#include "helper/loop_thread.h"
#include "helper/push_sink.h"
#include "sender/sender.h"

class SendThread : public LoopThread {
 public:
  static constexpr int kStartDelayMs = 1000;
  static constexpr int kPassPauseMs = 995;
  static constexpr int kUntilPoked = LoopThread::kForever;

  // root is called with tree_mutex held and returns the current root of the tree.
  SendThread(Sender& sender, std::function<Cluster*()> root, PushSink& pushes);
  ~SendThread() override;

  // The owner calls poke() when the tree or the settings changed: a pass runs now rather
  // than when the next query was due.

  // How long to sleep after a pass that left `next` to do, the clock reading now; or
  // kUntilPoked when nothing is due until the tree changes.
  static int pauseAfterPass(const Sender::NextPass& next, std::time_t now);

 protected:
  bool begin() override;
  bool step() override;

 private:
  // One pass and its timeout push; returns the pause before the next.
  int onePass();
  // The lookup the pass left, run without tree_mutex; its result is applied under it.
  void lookUpWithoutTree(const Sender::Lookup& lookup);

  Sender& sender_;
  std::function<Cluster*()> root_;
  PushSink& pushes_;
};

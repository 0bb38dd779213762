// The sender thread: passes of the Sender over the device tree, each when a card's query
// falls due (about once a second while a card is silent or waits for resolution).
#pragma once

#include <wx/thread.h>

#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>

#include "helper/push_sink.h"
#include "sender.h"

// Joinable: the owner calls Run(), and at exit stop(), which returns once the loop has
// ended; then it deletes the object.
class SendThread : public wxThread {
 public:
  static constexpr int kStartDelayMs = 1000;
  static constexpr int kPassPauseMs = 995;
  static constexpr int kUntilPoked = -1;

  // root is called with tree_mutex held and returns the current root of the tree.
  SendThread(Sender& sender, std::function<Cluster*()> root, PushSink& pushes);

  void stop();
  // The tree or the settings changed: run a pass now rather than when the next query was
  // due. Any thread.
  void poke();

  // How long to sleep after a pass that left `next` to do, the clock reading now; or
  // kUntilPoked when nothing is due until the tree changes.
  static int pauseAfterPass(const Sender::NextPass& next, std::time_t now);

 protected:
  ExitCode Entry() override;

 private:
  // Sleeps up to ms (kUntilPoked: without limit) or until poked; true when asked to stop.
  bool pause(int ms);
  // One pass and its timeout push; returns the pause before the next.
  int onePass();

  Sender& sender_;
  std::function<Cluster*()> root_;
  PushSink& pushes_;
  std::mutex lock_;  // guards stop_ and poked_
  std::condition_variable wake_;
  bool stop_ = false;
  bool poked_ = false;
};

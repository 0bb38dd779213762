// Where status pushes for a connected user interface go. The application owns the one
// instance; until the control channel is attached it drops every text.
#pragma once

#include <wx/string.h>

#include <mutex>

class PushSink {
 public:
  virtual ~PushSink() = default;
  // Must not block the caller on the user interface.
  virtual void Advise(const wxString& text) = 0;
  // The protective action follows: shutdown-sequence texts still waiting go out first,
  // as soon as each client can take them. Never waits for a client.
  virtual void FlushSequence() {}
};

class NullPushSink : public PushSink {
 public:
  void Advise(const wxString&) override {}
};

// A fixed address for pushes whose real target comes and goes: texts are handed on while a
// target is set and dropped otherwise.
class PushRelay : public PushSink {
 public:
  void set_target(PushSink* target) {
    std::lock_guard<std::mutex> g(lock_);
    target_ = target;
  }
  void Advise(const wxString& text) override {
    std::lock_guard<std::mutex> g(lock_);
    if (target_) target_->Advise(text);
  }
  void FlushSequence() override {
    std::lock_guard<std::mutex> g(lock_);
    if (target_) target_->FlushSequence();
  }

 private:
  std::mutex lock_;  // guards target_
  PushSink* target_ = nullptr;
};

// A push sink for tests: keeps every text pushed, in order.
#pragma once

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

#include "helper/push_sink.h"

class RecordingPushSink : public PushSink {
 public:
  void Advise(const wxString& text) override {
    texts.push_back(std::string(text.mb_str()));
    if (tap) tap("push:" + texts.back());
  }
  void FlushSequence() override {
    ++flushes;
    if (tap) tap("flush_pushes");
  }

  std::vector<std::string> texts;
  int flushes = 0;
  // Also told of each push ("push:<text>") and flush ("flush_pushes") as it comes.
  std::function<void(const std::string&)> tap;
};

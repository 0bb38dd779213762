// Messages to the users logged in on the host.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <string>

class NOXMsgOutput {
 public:
  virtual ~NOXMsgOutput() = default;
  virtual void event_warning(const std::string& who, int event);
  virtual void event_restore(const std::string& who, int event);
  virtual void unreasonable_time(const std::string& who, uint32_t setting_time, uint32_t device_delay);
  virtual void announce_delay(int action, int seconds) {}
  virtual void announce_script(int action, int seconds) {}
  // The announced action will not happen: `how` says why ("cancelled: UPS1 restored").
  virtual void announce_cancel(int action, const std::string& how) {}
  // A shutdown rehearsal's message: `lines` (each ending in a newline) after the header.
  virtual void announce_test(const std::string& lines) {}

  const std::string& who() const { return who_; }
  const wxString& what() const { return what_; }

 protected:
  std::string who_;
  wxString what_;
};

// Console variant: the event operations also print four lines to standard output.
class NOXMsgOutputCUI : public NOXMsgOutput {
 public:
  void event_warning(const std::string& who, int event) override;
  void event_restore(const std::string& who, int event) override;
  void unreasonable_time(const std::string& who, uint32_t setting_time, uint32_t device_delay) override;
  virtual void show(const std::string& topic);
};

class WallDispatch;

// The variant the agent uses: composes a message and broadcasts it with wall.
class NOXMsgOutputWall : public NOXMsgOutputCUI {
 public:
  // With a dispatch (the agent's, while it runs) messages go to its wall thread, event
  // messages rate limited and announcements always; without one, straight to broadcast.
  explicit NOXMsgOutputWall(WallDispatch* dispatch = nullptr) : dispatch_(dispatch) {}

  void event_warning(const std::string& who, int event) override;
  void event_restore(const std::string& who, int event) override;
  void unreasonable_time(const std::string& who, uint32_t setting_time, uint32_t device_delay) override;
  void announce_delay(int action, int seconds) override;
  void announce_script(int action, int seconds) override;
  void announce_cancel(int action, const std::string& how) override;
  void announce_test(const std::string& lines) override;

  // Hands the finished text to wall through a temporary file in the working directory, at
  // once, on the calling thread.
  virtual void broadcast(std::string& text);

 protected:
  void send_event(std::string& text);
  void send_announcement(std::string& text);

 private:
  WallDispatch* dispatch_;  // not owned; outlives this object
};

// The five message layouts, exposed for tests and for broadcast. `now` is the local time
// text "%Y-%m-%d %H:%M:%S".
std::string compose_event_warning(const std::string& who, int event, const std::string& now);
std::string compose_event_restore(const std::string& who, int event, const std::string& now);
std::string compose_unreasonable_time(const std::string& who, uint32_t setting_time, uint32_t device_delay,
                                      const std::string& now);
std::string compose_announce_delay(int action, int seconds);
std::string compose_announce_script(int action, int seconds);
// "Shutdown cancelled: UPS1 restored": the action's name, then `how`.
std::string compose_announce_cancel(int action, const std::string& how);

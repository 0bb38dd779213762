// Recording stand-ins for everything the shutdown sequence touches. Every observable
// step lands, in order, in one Journal, so a test states the whole story it expects.
#pragma once

#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "helper/clock.h"
#include "helper/noxconfig.h"
#include "helper/push_sink.h"
#include "logger/log_ops.h"
#include "output/msg_output.h"
#include "output/shutter.h"
#include "shutdown/shutdown_sequence.h"
#include "support/log_capture.h"
#include "support/recording_push_sink.h"

namespace seqtest {

using Lines = std::vector<std::string>;

struct Journal {
  Lines lines;
  void add(const std::string& line) { lines.push_back(line); }
  std::size_t count(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& l : lines) n += (l == line);
    return n;
  }
  // Index of the n-th (0-based) occurrence, or -1.
  long index_of(const std::string& line, std::size_t nth = 0) const {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == line && nth-- == 0) return static_cast<long>(i);
    return -1;
  }
};

// The framework is initialised once for the whole test program (a plain console app
// when no test made its own), since wxExecute and the log need it.
inline void ensure_wx() { static wxInitializer init; }

class FakeShutter : public NOXShutterUnix {
 public:
  struct Script {
    Journal* journal = nullptr;
    FakeClock* clock = nullptr;  // moved on by a hibernation
    bool shutdown_ok = true;
    bool sleep_ok = true;
    std::time_t slept_seconds = 600;
  };
  explicit FakeShutter(Script& s) : s_(s) {}
  bool shutdown() override {
    s_.journal->add("shutdown");
    return s_.shutdown_ok;
  }
  bool sleep() override {
    s_.journal->add("sleep");
    if (s_.clock) s_.clock->advance(s_.slept_seconds);
    return s_.sleep_ok;
  }

 private:
  Script& s_;
};

class FakeMsgOutput : public NOXMsgOutput {
 public:
  explicit FakeMsgOutput(Journal& j) : j_(j) {}
  void announce_delay(int action, int seconds) override {
    j_.add("announce_delay:" + std::to_string(action) + "," + std::to_string(seconds));
  }
  void announce_script(int action, int seconds) override {
    j_.add("announce_script:" + std::to_string(action) + "," + std::to_string(seconds));
  }
  void announce_cancel(int action, const std::string& how) override {
    j_.add("announce_cancel:" + std::to_string(action) + "," + how);
  }
  void announce_test(const std::string& lines) override { j_.add("announce_test:" + lines); }

 private:
  Journal& j_;
};

class FakeHost : public SequenceHost {
 public:
  // shutter: how the protective action's commands behave; every action is refused without one.
  FakeHost(Journal& j, FakeShutter::Script* shutter) : j_(j), users_(j), shutter_(shutter) {
    sink_.tap = [&j](const std::string& line) { j.add(line); };
  }
  NOXConfig& config() override { return cfg; }
  bool stop_comm() override {
    j_.add("stop_comm");
    return true;
  }
  void start_comm() override { j_.add("start_comm"); }
  void exit_main_loop() override {
    j_.add("exit_main_loop");
    if (on_exit) on_exit();
  }
  void discard_datagrams() override { j_.add("discard_datagrams"); }
  PushSink& pusher() override { return sink_; }
  NOXMsgOutput& users() override { return users_; }
  const Verdict* verdict() override { return has_verdict ? &verdict_now : nullptr; }
  std::shared_ptr<NOXShutterUnix> make_shutter() override {
    if (!shutter_) return nullptr;
    return std::make_shared<FakeShutter>(*shutter_);
  }
  NotifySink& notifier() override { return hooks_; }
  void describe_shutting(NotifyEvent& e) override {
    e.remote = "ups-a";
    e.events = "AcFail";
  }

  NOXConfig cfg{"test-host"};
  // What the tree says, when a test tells (otherwise the host knows nothing of it).
  bool has_verdict = false;
  Verdict verdict_now;
  std::function<void()> on_exit;
  // Every hook event, in a journal of its own, as "EVENT,SECONDS[,TEST]".
  Lines hooks;

 private:
  class RecordingHooks : public NotifySink {
   public:
    explicit RecordingHooks(Lines& l) : l_(l) {}
    void notify(const NotifyEvent& e) override {
      l_.push_back(e.event + "," + std::to_string(e.seconds_left) + (e.test ? ",TEST" : ""));
    }

   private:
    Lines& l_;
  };

  Journal& j_;
  RecordingPushSink sink_;
  FakeMsgOutput users_;
  FakeShutter::Script* shutter_;
  RecordingHooks hooks_{hooks};
};

// Timers are state only; the test delivers the ticks.
class FakeDriver : public SequenceDriver {
 public:
  FakeDriver(Journal& j, FakeClock& clock) : j_(j), clock_(clock) {}
  void start_delay_timer() override { delay_on = true; }
  void stop_delay_timer() override { delay_on = false; }
  void start_script_timer() override { script_on = true; }
  void stop_script_timer() override { script_on = false; }
  bool launch_script(const ScriptLaunch& launch) override {
    j_.add("launch:" + launch.path);
    last_launch = launch;
    if (during_launch) during_launch();
    return launch_ok;
  }
  void release_script() override { j_.add("release_script"); }
  void kill_script() override { j_.add("kill_script"); }
  void pause_ms(unsigned long ms) override {
    j_.add("pause:" + std::to_string(ms));
    clock_.advance(static_cast<std::time_t>(ms / 1000));
  }

  bool delay_on = false;
  bool script_on = false;
  bool launch_ok = true;
  std::function<void()> during_launch;
  ScriptLaunch last_launch;

 private:
  Journal& j_;
  FakeClock& clock_;
};

// Installs the log capture and debug mode for the lifetime of the object, and holds the
// fake shutter's script; everything is put back afterwards.
class Recorders {
 public:
  Recorders(Journal& j, FakeClock* clock) {
    // Every record, at any level, as "log:<text>", without time stamps.
    capture_.tap = [&j](wxLogLevel, const std::string& text) { j.add("log:" + text); };
    ensure_wx();
    shutter.journal = &j;
    shutter.clock = clock;
    old_log_ = wxLog::SetActiveTarget(&capture_);
    old_debug_ = debug_mode.exchange(true);
  }
  ~Recorders() {
    debug_mode = old_debug_;
    wxLog::SetActiveTarget(old_log_);
  }
  Recorders(const Recorders&) = delete;
  Recorders& operator=(const Recorders&) = delete;

  FakeShutter::Script shutter;

 private:
  CaptureLog capture_;
  wxLog* old_log_ = nullptr;
  bool old_debug_ = false;
};

// A scratch directory removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/noxseq.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes a file, executable when asked; returns its path.
  std::string write(const std::string& name, const std::string& text, bool executable = true) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p) << text;
    chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
  }
  std::string mkdir(const std::string& name) const {
    const std::string p = path_ + "/" + name;
    ::mkdir(p.c_str(), 0755);
    return p;
  }

 private:
  std::string path_;
};

}  // namespace seqtest

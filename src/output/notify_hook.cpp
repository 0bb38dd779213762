#include "output/notify_hook.h"
#include "output/child_spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

extern char** environ;

namespace {

constexpr std::chrono::milliseconds kReapPoll{20};

// The agent's own environment without the names the event sets, then the event's entries.
std::vector<std::string> environment_for(const std::vector<std::string>& added) {
  std::set<std::string> names;
  for (const auto& e : added) names.insert(e.substr(0, e.find('=')));
  std::vector<std::string> env;
  for (char** p = environ; p && *p; ++p) {
    const std::string entry(*p);
    if (!names.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  env.insert(env.end(), added.begin(), added.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(&t[0]);
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool split_command(const std::string& text, std::vector<std::string>& args, std::string& error) {
  args.clear();
  std::string word;
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
        word += text[++i];
      else if (c == '"')
        quoted = false;
      else
        word += c;
    } else if (c == ' ' || c == '\t') {
      if (in_word) args.push_back(word);
      word.clear();
      in_word = false;
    } else {
      in_word = true;
      if (c == '"')
        quoted = true;
      else
        word += c;
    }
  }
  if (quoted) {
    args.clear();
    error = "a double quote is not closed";
    return false;
  }
  if (in_word) args.push_back(word);
  return true;
}

NotifyHook::NotifyHook(Reporter reporter, std::chrono::milliseconds run_limit)
    : report_(std::move(reporter)), run_limit_(run_limit) {}

NotifyHook::~NotifyHook() { stop(); }

void NotifyHook::start() {
  std::lock_guard<std::mutex> g(lock_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { loop(); });
}

void NotifyHook::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!started_ || stopping_) {
      if (!started_) stopping_ = true;
    } else {
      stopping_ = true;
      stop_deadline_ = Clock::now() + kStopLimit;
    }
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void NotifyHook::set_command(const std::string& text) {
  std::vector<std::string> args;
  std::string error;
  const bool ok = split_command(text, args, error);
  {
    std::lock_guard<std::mutex> g(lock_);
    argv_ = args;
  }
  if (!ok) report_("NotifyCmd " + text + " cannot be used: " + error);
}

void NotifyHook::notify(const NotifyEvent& event) {
  std::string line;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!started_ || stopping_ || argv_.empty()) return;
    if (queue_.size() >= kQueueLimit) {
      // The first drop of a run is told at once; the count when the queue takes again.
      if (dropped_++ == 0)
        line = "NotifyCmd: event " + event.event + " dropped: " + std::to_string(kMaxRunning) + " running and " +
               std::to_string(kQueueLimit) + " waiting";
    } else {
      if (dropped_ > 1) line = "NotifyCmd: " + std::to_string(dropped_) + " events were dropped in all";
      dropped_ = 0;
      queue_.push_back(Job{argv_, environment_for(notify_environment(event)), event.event});
    }
  }
  wake_.notify_all();
  if (!line.empty()) report_(line);
}

bool NotifyHook::wait_idle(std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  std::unique_lock<std::mutex> g(lock_);
  while (!(queue_.empty() && running_.empty() && launching_ == 0)) {
    if (Clock::now() >= end) return false;
    g.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g.lock();
  }
  return true;
}

void NotifyHook::launch(Job job) {
  posix_spawnattr_t attr;
  if (!init_child_spawn_attr(attr)) {
    report_("NotifyCmd " + job.argv[0] + " could not be started for event " + job.event);
    return;
  }
  std::vector<char*> argv = pointers(job.argv);
  std::vector<char*> envp = pointers(job.env);
  pid_t pid = -1;
  // A name without a slash is looked up on PATH, as a shell would.
  const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    report_("NotifyCmd " + job.argv[0] + " could not be started for event " + job.event + ": " + std::strerror(rc));
    return;
  }
  std::lock_guard<std::mutex> g(lock_);
  running_.push_back(Running{pid, Clock::now() + run_limit_, job.argv[0], job.event});
}

bool NotifyHook::reap(Running& child, bool kill) {
  int status = 0;
  pid_t r = ::waitpid(child.pid, &status, WNOHANG);
  if (r == 0 && !kill) return false;
  bool killed = false;
  if (r == 0) {
    ::kill(-child.pid, SIGKILL);
    killed = true;
    do r = ::waitpid(child.pid, &status, 0);
    while (r < 0 && errno == EINTR);
  }
  if (r < 0) return errno != EINTR;  // not ours any more (reaped elsewhere): forget it
  const std::string who = "NotifyCmd " + child.program + " for event " + child.event;
  if (killed)
    report_(who + " was killed at its time limit of " +
            (run_limit_.count() % 1000 == 0 ? std::to_string(run_limit_.count() / 1000) + " s"
                                            : std::to_string(run_limit_.count()) + " ms"));
  else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    report_(who + " exited with status " + std::to_string(WEXITSTATUS(status)));
  else if (WIFSIGNALED(status))
    report_(who + " ended by signal " + std::to_string(WTERMSIG(status)));
  return true;
}

void NotifyHook::loop() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    // What was queued before the stop still starts within the stop's grace: the event of
    // the protective action comes right before the agent stops.
    const bool grace_over = stopping_ && Clock::now() >= stop_deadline_;
    while (!grace_over && !queue_.empty() && running_.size() < kMaxRunning) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      ++launching_;
      g.unlock();
      launch(std::move(job));
      g.lock();
      --launching_;
    }
    if (grace_over) queue_.clear();
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < running_.size();) {
      const bool over = now >= running_[i].deadline || (stopping_ && now >= stop_deadline_);
      Running child = running_[i];
      g.unlock();
      const bool ended = reap(child, over);
      g.lock();
      if (ended)
        running_.erase(running_.begin() + static_cast<long>(i));
      else
        ++i;
    }
    if (stopping_ && running_.empty() && queue_.empty()) return;
    if (running_.empty())
      wake_.wait(g, [this] { return stopping_ || !queue_.empty(); });
    else
      wake_.wait_for(g, kReapPoll);
  }
}

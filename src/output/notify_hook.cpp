/*
 * Runs each NotifyCmd event as a child process from one worker thread: notify() queues a Job with
 * the split argv and the environment, and loop() launches up to kMaxRunning at once. It polls them
 * with reap() every kReapPoll and kills any past its run limit, then keeps each ended hook's pid
 * in left_ until its deadline so that its process group can go then. The queues and flags sit
 * under lock_, which the worker releases around every spawn, reap and kill. stop() sets a grace
 * deadline; after it loop() kills what runs, drops the queue and returns once nothing is left.
 */
#include "output/notify_hook.h"
#include "output/child_spawn.h"

#include <algorithm>
#include <cstring>

namespace {

// The worker's polling interval while hooks run, since a child's end does not wake it through
// wake_.
constexpr std::chrono::milliseconds kReapPoll{20};

}  // namespace

bool split_command(const std::string& text, std::vector<std::string>& args, std::string& error) {
  args.clear();
  std::string word;
  bool in_word = false, quoted = false;
  // Example: say "a \"b\"" c gives three arguments: say, then a "b", then c.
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
      // Set for a quote too, so a bare "" still yields one empty argument.
      in_word = true;
      if (c == '"')
        quoted = true;
      else
        word += c;
    }
  }
  if (quoted) {
    // A partial split is discarded, so a failed text leaves no arguments at all.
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
    // A stop before start, or a second stop, only marks stopping_; the first real stop also sets
    // the grace deadline that loop() checks.
    if (!started_ || stopping_) {
      if (!started_) stopping_ = true;
    } else {
      stopping_ = true;
      stop_deadline_ = Clock::now() + kStopLimit;
    }
  }
  wake_.notify_all();
  // The join waits for loop() to use up its grace and kill what is left.
  if (thread_.joinable()) thread_.join();
}

void NotifyHook::set_command(const std::string& text) {
  std::vector<std::string> args;
  std::string error;
  const bool ok = split_command(text, args, error);
  {
    std::lock_guard<std::mutex> g(lock_);
    // Stored even on failure: the arguments are then empty, so notify() ignores events until a
    // usable command is set.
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
      // A single drop was already logged by itself, so only runs of two or more get a total.
      if (dropped_ > 1) line = "NotifyCmd: " + std::to_string(dropped_) + " events were dropped in all";
      dropped_ = 0;
      // The argv is copied into each job, so a later set_command does not change events already
      // queued.
      queue_.push_back(Job{argv_, child_environment(notify_environment(event)), event.event});
    }
  }
  wake_.notify_all();
  if (!line.empty()) report_(line);
}

bool NotifyHook::wait_idle(std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  std::unique_lock<std::mutex> g(lock_);
  // launching_ keeps a hook that is being spawned counted as busy while it is in neither the queue
  // nor running_.
  while (!(queue_.empty() && running_.empty() && launching_ == 0)) {
    if (Clock::now() >= end) return false;
    g.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g.lock();
  }
  return true;
}

void NotifyHook::launch(Job job) {
  ChildSpec spec;
  spec.argv = std::move(job.argv);
  spec.env = std::move(job.env);
  spec.search_path = true;  // a name without a slash is looked up on PATH, as a shell would
  int error = 0;
  const pid_t pid = spawn_child(spec, &error);
  // A failed spawn is only logged; the job is gone and takes no place in running_.
  if (pid < 0) {
    report_("NotifyCmd " + spec.argv[0] + " could not be started for event " + job.event + ": " + std::strerror(error));
    return;
  }
  // The run limit counts from the successful spawn, not from when the event was queued.
  const Clock::time_point deadline = Clock::now() + run_limit_;
  std::lock_guard<std::mutex> g(lock_);
  running_.push_back(Running{pid, deadline, spec.argv[0], job.event});
}

bool NotifyHook::reap(Running& child, bool kill) {
  ChildEnd end;
  bool ended = child_ended(child.pid, &end);
  if (!ended && !kill) return false;
  // Without kill this only polls; with kill a child still running has its group signalled before
  // its end is read again.
  const bool killed = !ended;
  if (killed) {
    signal_child_group(child.pid);
    child_ended(child.pid, &end, true);
  }
  const std::string who = "NotifyCmd " + child.program + " for event " + child.event;
  // The limit prints in seconds when whole: 30000 ms gives "30 s", 2500 ms gives "2500 ms"; a zero
  // status or signal is not logged.
  if (killed)
    report_(who + " was killed at its time limit of " +
            (run_limit_.count() % 1000 == 0 ? std::to_string(run_limit_.count() / 1000) + " s"
                                            : std::to_string(run_limit_.count()) + " ms"));
  else if (end.exited && end.code != 0)
    report_(who + " exited with status " + std::to_string(end.code));
  else if (!end.exited && end.signal != 0)
    report_(who + " ended by signal " + std::to_string(end.signal));
  return true;
}

void NotifyHook::loop() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    // What was queued before the stop still starts within the stop's grace: the event of
    // the protective action comes right before the agent stops.
    const bool grace_over = stopping_ && Clock::now() >= stop_deadline_;
    // The lock is released around each launch, so notify() can go on queueing while a child is
    // spawned.
    while (!grace_over && !queue_.empty() && running_.size() < kMaxRunning) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      ++launching_;
      g.unlock();
      launch(std::move(job));
      g.lock();
      --launching_;
    }
    // Past the grace, jobs that never started are dropped.
    if (grace_over) queue_.clear();
    Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < running_.size();) {
      // Once the grace is over every running hook counts as over and is killed.
      const bool over = now >= running_[i].deadline || grace_over;
      // A copy is reaped so that the lock can be released during the check and the kill.
      Running child = running_[i];
      g.unlock();
      const bool ended = reap(child, over);
      g.lock();
      if (!ended) {
        ++i;
        continue;
      }
      running_.erase(running_.begin() + static_cast<long>(i));
      // Its group may hold what it started: that goes at the hook's limit, not with it.
      left_.push_back(Left{child.pid, child.deadline});
    }
    now = Clock::now();
    // At the stop, once nothing runs or waits any more, every group left goes; before,
    // those whose time is up, and the oldest while too many wait.
    const bool finishing = stopping_ && running_.empty() && queue_.empty();
    // Deadlines count from each start, so after this the front is the oldest group, the first to
    // expire or to make room.
    std::sort(left_.begin(), left_.end(), [](const Left& a, const Left& b) { return a.deadline < b.deadline; });
    std::vector<pid_t> done;
    // Example: with kMaxLeft 64 and 66 groups left, the two earliest go even before their
    // deadlines.
    while (!left_.empty() && (finishing || left_.front().deadline <= now || left_.size() > kMaxLeft)) {
      done.push_back(left_.front().pid);
      left_.erase(left_.begin());
    }
    if (!done.empty()) {
      g.unlock();
      for (pid_t pid : done) reap_child(pid, true);
      g.lock();
    }
    // Only reached once every left group was just taken, so the thread ends with nothing of its
    // own still held.
    if (finishing) return;
    const auto have_work = [this] { return stopping_ || !queue_.empty(); };
    // While hooks run the loop polls; with only left groups it sleeps until the earliest deadline;
    // otherwise until an event or the stop.
    if (!running_.empty())
      wake_.wait_for(g, kReapPoll);
    else if (!left_.empty())
      wake_.wait_until(g, left_.front().deadline, have_work);
    else
      wake_.wait(g, have_work);
  }
}

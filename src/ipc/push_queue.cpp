/*
 * Keeps one client's waiting pushes in two stores: a deque of sequence bodies, and a list of
 * status bodies indexed by key so that a waiting body can be replaced or withdrawn where it
 * stands. add sorts each body by its prefix. take picks which store gives the next body, while
 * sent and wait keep writes a spacing apart. sent_by_remote_ holds what take last handed out for
 * each remote, so an unchanged body is not queued again.
 */
#include "ipc/push_queue.h"

#include <cctype>

#include "ipc/text_split.h"

namespace ipc {

namespace {

constexpr char kSeq[] = "shut_seq:";
constexpr char kInfo[] = "remote_info:";
constexpr char kMsg[] = "remote_msg:";
constexpr char kTimeout[] = "timeout:";

constexpr std::size_t len(const char* s) { return std::char_traits<char>::length(s); }

// Digits from pos up to the character `end`; the position after `end`, or npos.
std::size_t skip_number(const std::string& s, std::size_t pos, char end, std::size_t min_digits = 1) {
  std::size_t i = pos;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  // Fails when there are fewer than min_digits digits, when the text ends, or when the next
  // character is not `end`; e.g. "12,x" from 0 gives 3.
  if (i - pos < min_digits || i >= s.size() || s[i] != end) return std::string::npos;
  return i + 1;
}

// The "(" that ends the name of a "remote_info:" body: the first one followed by the
// connection, delay, power-source and event-status fields. Names may hold "(" themselves.
std::size_t info_name_end(const std::string& body) {
  // Tries each "(" from left to right, so a "(" inside a name that is not followed by these fields
  // is passed over; with no match the body has no remote.
  for (std::size_t open = body.find('(', len(kInfo)); open != std::string::npos; open = body.find('(', open + 1)) {
    std::size_t p = open + 1;
    for (int field = 0; field < 3 && p != std::string::npos; ++field) p = skip_number(body, p, ',');
    // After three numeric fields, a fourth of at least 14 digits must end with ",".
    if (p != std::string::npos && skip_number(body, p, ',', 14) != std::string::npos) return open;
  }
  return std::string::npos;
}

}  // namespace

std::string PushQueue::remote_of(const std::string& body) {
  std::size_t end = std::string::npos;
  std::size_t begin = 0;
  if (starts_with(body, kInfo)) {
    begin = len(kInfo);
    end = info_name_end(body);
  } else if (starts_with(body, kMsg)) {
    // Only digits, "," and "." follow the name's "(".
    begin = len(kMsg);
    // The last "(" ends the name: "remote_msg:ups(1,2.5)" gives "ups".
    end = body.rfind('(');
    if (end != std::string::npos && end < begin) end = std::string::npos;
  }
  if (end == std::string::npos) return {};
  return body.substr(begin, end - begin);
}

void PushQueue::add(std::string body) {
  if (starts_with(body, kSeq)) {
    // The stage is the character right after the prefix, as a digit; a body with nothing after the
    // prefix gets -1.
    const int stage = body.size() > len(kSeq) ? body[len(kSeq)] - '0' : -1;
    const bool countdown = stage == 2 || stage == 3;
    if (countdown && !sequence_.empty()) {
      Sequence& last = sequence_.back();
      // E.g. "shut_seq:2…" added while another stage-2 countdown is still unsent at the tail
      // replaces that one in place.
      if (last.body.size() > len(kSeq) && last.body[len(kSeq)] - '0' == stage && last_stage_ == stage) {
        last.body = std::move(body);
        return;
      }
    }
    // A countdown that continues its stage after the earlier one was already taken is queued
    // without counting as a stage change.
    const bool change = !countdown || stage != last_stage_;
    last_stage_ = stage;
    sequence_.push_back({std::move(body), change});
    if (change) ++stage_changes_;
    return;
  }

  std::string key;
  if (starts_with(body, kTimeout)) {
    key = "t";
  } else {
    const std::string remote = remote_of(body);
    // A "remote_info:" or "remote_msg:" body whose name cannot be found still gets the key "r",
    // which all such bodies share.
    if (!remote.empty() || starts_with(body, kInfo) || starts_with(body, kMsg)) key = "r" + remote;
  }
  if (!key.empty()) {
    const auto found = status_by_key_.find(key);
    if (key[0] == 'r') {
      const auto sent = sent_by_remote_.find(key);
      // The body equals what take last handed out for this remote, so the unsent body of that
      // remote is withdrawn and nothing is queued.
      if (sent != sent_by_remote_.end() && sent->second == body) {
        if (found != status_by_key_.end()) {
          status_.erase(found->second);
          status_by_key_.erase(found);
        }
        return;
      }
    }
    if (found != status_by_key_.end()) {
      // A replacement keeps the place of the body it replaces in status_.
      found->second->body = std::move(body);
      return;
    }
  }
  status_.push_back({key, std::move(body)});
  // Bodies without a key are appended every time and never replaced.
  if (!key.empty()) status_by_key_[key] = std::prev(status_.end());
}

PushQueue::Clock::duration PushQueue::wait(Clock::time_point now) const {
  if (!last_sent_) return Clock::duration::zero();
  // E.g. with a spacing of 1000 ms and the last send 300 ms ago, 700 ms are left.
  const Clock::time_point next = *last_sent_ + spacing_;
  return next > now ? next - now : Clock::duration::zero();
}

std::string PushQueue::take() {
  bool sequence = false;
  // Sequence bodies go while a stage change is queued, while sequence_first_ is set, or while no
  // status body waits; taking from the front sends the countdowns ahead of a change too.
  if (sequence_.empty())
    sequence = false;
  else if (status_.empty() || sequence_first_ || stage_changes_ > 0)
    sequence = true;
  else
    sequence = !last_was_sequence_;
  last_was_sequence_ = sequence;
  return sequence ? take_sequence() : take_status();
}

std::string PushQueue::take_status() {
  Status front = std::move(status_.front());
  status_.pop_front();
  if (!front.key.empty()) status_by_key_.erase(front.key);
  // Recorded when taken rather than when written, so a later equal body is dropped.
  if (!front.key.empty() && front.key[0] == 'r') sent_by_remote_[front.key] = front.body;
  return std::move(front.body);
}

std::string PushQueue::take_sequence() {
  Sequence front = std::move(sequence_.front());
  sequence_.pop_front();
  if (front.stage_change) --stage_changes_;
  if (sequence_.empty()) sequence_first_ = false;
  return std::move(front.body);
}

void PushQueue::clear() {
  // last_sent_ stays, so the spacing still counts from the last write; last_stage_ stays as well.
  sent_by_remote_.clear();
  status_.clear();
  status_by_key_.clear();
  sequence_.clear();
  stage_changes_ = 0;
  sequence_first_ = false;
}

}  // namespace ipc

/*
 * Holds the agent's settings with their defaults and applies limits as each is set: seconds are
 * capped at kMaxSeconds, the alias is cut on a UTF-8 boundary, and event delays are kept per code
 * in an array filled from default_event_delay. Text settings are copied in and out under
 * text_lock_. Accepted-event flags are passed on to a process-wide set rather than kept here. The
 * default constructor looks up the host's name before anything else is set.
 */
#include "helper/noxconfig.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "model/events.h"

// Starts from the host name and replaces it with the name that its first resolved address
// reverse-resolves to, when there is one.
std::string NOXConfig::default_alias() {
  char host[256] = {};
  // One byte short of the buffer keeps a terminating zero, since gethostname need not write one
  // when the name is cut.
  gethostname(host, sizeof host - 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  // On a failed lookup res holds nothing to free, so returning here skips freeaddrinfo.
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return host;
  char name[256] = {};
  std::string alias = host;
  // NI_NAMEREQD makes getnameinfo fail rather than give a numeric address, so an address without a
  // name keeps the host name.
  if (getnameinfo(res->ai_addr, res->ai_addrlen, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0)
    alias = name;
  freeaddrinfo(res);
  return alias;
}

NOXConfig::NOXConfig() : NOXConfig(default_alias()) {}

static_assert(NOXConfig::kEvents == kEventCount, "one event delay per event code");

NOXConfig::NOXConfig(const std::string& alias) : alias_(alias) {
  for (int code = 0; code < kEvents; ++code) event_delay_[static_cast<std::size_t>(code)] = default_event_delay(code);
}

uint32_t NOXConfig::default_event_delay(int code) {
  return code == BatteryLow || code == Capacity || code == RemainTime ? 0 : kFollowShutDelay;
}

bool NOXConfig::set_event_delay(int code, uint32_t seconds) {
  if (code < 0 || code >= kEvents) return false;
  // kFollowShutDelay is stored as it is; any other value above the cap, for example 70000, is
  // stored as 65536.
  event_delay_[static_cast<std::size_t>(code)] = seconds == kFollowShutDelay ? seconds : std::min(seconds, kMaxSeconds);
  return true;
}

uint32_t NOXConfig::event_delay(int code) const {
  if (code < 0 || code >= kEvents) return kFollowShutDelay;
  return event_delay_[static_cast<std::size_t>(code)];
}

bool NOXConfig::set_alias(const std::string& alias) {
  std::lock_guard<std::mutex> g(text_lock_);
  // Cut on a character boundary: half a UTF-8 sequence would make the whole text invalid.
  std::size_t len = std::min(alias.size(), kMaxAlias);
  // Only a cut alias is stepped back over continuation bytes (10xxxxxx). For example, a two-byte
  // character at bytes 63 and 64 of a longer alias leaves 63 bytes.
  if (len < alias.size())
    while (len > 0 && (static_cast<unsigned char>(alias[len]) & 0xC0) == 0x80) --len;
  alias_ = alias.substr(0, len);
  return true;
}

bool NOXConfig::set_shut_delay(uint32_t s) {
  shut_delay_ = std::min(s, kMaxSeconds);
  return true;
}

bool NOXConfig::set_enable_script(bool on) {
  enable_script_ = on;
  return true;
}

bool NOXConfig::set_enable_user_run(bool on) {
  enable_user_run_ = on;
  return true;
}

bool NOXConfig::set_syslog(bool on) {
  syslog_ = on;
  return true;
}

bool NOXConfig::set_cancel_if(bool on) {
  cancel_if_ = on;
  return true;
}

bool NOXConfig::set_script(const std::string& script) {
  std::lock_guard<std::mutex> g(text_lock_);
  script_ = script;
  return true;
}

bool NOXConfig::set_max_script_time(uint32_t s) {
  max_script_time_ = std::min(s, kMaxSeconds);
  return true;
}

bool NOXConfig::set_action(int32_t action) {
  action_ = action;
  return true;
}

bool NOXConfig::set_pwd(const std::string& pwd) {
  std::lock_guard<std::mutex> g(text_lock_);
  pwd_ = pwd;
  return true;
}

bool NOXConfig::set_lang(const std::string& lang) {
  std::lock_guard<std::mutex> g(text_lock_);
  lang_ = lang;
  return true;
}

bool NOXConfig::set_notify_cmd(const std::string& command) {
  std::lock_guard<std::mutex> g(text_lock_);
  notify_cmd_ = command;
  return true;
}

std::string NOXConfig::notify_cmd() const {
  std::lock_guard<std::mutex> g(text_lock_);
  return notify_cmd_;
}

// The flags live in the shared set, so every NOXConfig reads and changes the same ones.
bool NOXConfig::set_event_accept(int code, bool accepted) { return shared_accepted_events()->set(code, accepted); }

bool NOXConfig::is_event_accepted(int code) const { return shared_accepted_events()->test(code); }

std::string NOXConfig::alias() const {
  std::lock_guard<std::mutex> g(text_lock_);
  return alias_;
}

std::string NOXConfig::script() const {
  std::lock_guard<std::mutex> g(text_lock_);
  return script_;
}

std::string NOXConfig::pwd() const {
  std::lock_guard<std::mutex> g(text_lock_);
  return pwd_;
}

std::string NOXConfig::lang() const {
  std::lock_guard<std::mutex> g(text_lock_);
  return lang_;
}

// Both parts are clamped to 65536, so the sum fits; for example, ShutDelay 120 with the script
// enabled and MaxScriptTime 60 gives 180.
uint32_t NOXConfig::setting_time() const {
  const uint32_t delay = shut_delay_;
  return enable_script_ ? delay + max_script_time_.load() : delay;
}

/*
 * Builds and parses the card datagrams: two mark bytes, then a body encrypted in place with
 * cipher::deviceKey (96 bytes for a notification, 64 for a query). Decoders and the range check
 * decrypt a local copy of the body, so the received bytes stay untouched. The hex helpers render
 * bytes for the log.
 */
#include "server/datagram.h"

#include <cstring>

#include "cipher/block_cipher.h"

using namespace datagram;

// n must exceed kMarkSize, so a datagram of just the two marks is refused; the body length is left
// to the callers.
bool has_marks(const unsigned char* buf, std::size_t n) {
  return buf && n > kMarkSize && buf[0] == kMark0 && buf[1] == kMark1;
}

// Only the first kEventCount flag bytes and the source byte are checked; warning and delay bytes
// may hold any value.
bool body_in_range(const unsigned char body[kBodySize]) {
  for (int i = 0; i < kEventCount; ++i)
    if (body[kFlagOffset + i] > 1) return false;
  return body[kSourceOffset] <= 2;
}

bool encrypted_body_in_range(const unsigned char* body, std::size_t len) {
  if (!body || len < kBodySize) return false;
  // Decrypting a copy of the first 96 bytes leaves the caller's buffer as received, so it can
  // still be decoded afterwards.
  unsigned char plain[kBodySize];
  std::memcpy(plain, body, kBodySize);
  return cipher::decrypt(plain, kBodySize, cipher::deviceKey) && body_in_range(plain);
}

void encode_notification_body(const CardState& state, unsigned char body[kBodySize]) {
  std::memset(body, 0, kBodySize);
  for (int i = 0; i < kEventCount; ++i) {
    body[kFlagOffset + i] = state.events[i] ? 1 : 0;
    body[kWarnOffset + i] = state.warnings[i];
  }
  body[kDelayOffset] = static_cast<unsigned char>(state.delay >> 8);
  body[kDelayOffset + 1] = static_cast<unsigned char>(state.delay & 0xff);
  body[kSourceOffset] = state.source;
}

bool build_notification(const CardState& state, unsigned char* out, std::size_t& len) {
  len = 0;
  if (!out) return false;
  out[0] = kMark0;
  out[1] = kMark1;
  encode_notification_body(state, out + kMarkSize);
  if (!cipher::encrypt(out + kMarkSize, kBodySize, cipher::deviceKey)) return false;
  len = kNotificationSize;
  return true;
}

bool decode_notification(const unsigned char* buf, std::size_t n, CardState& state) {
  if (!has_marks(buf, n) || n < kNotificationSize) return false;
  unsigned char body[kBodySize];
  std::memcpy(body, buf + kMarkSize, kBodySize);
  if (!cipher::decrypt(body, kBodySize, cipher::deviceKey)) return false;
  for (int i = 0; i < kEventCount; ++i) {
    // Any flag byte other than 1 reads as no event; no range check runs here, so body_in_range is
    // a separate step.
    state.events[i] = body[kFlagOffset + i] == 1;
    state.warnings[i] = body[kWarnOffset + i];
  }
  // High byte first: 300 seconds is stored as 0x01, 0x2C and read back as 1 * 256 + 44 = 300.
  state.delay = static_cast<uint16_t>(body[kDelayOffset] * 256 + body[kDelayOffset + 1]);
  state.source = body[kSourceOffset];
  return true;
}

std::string query_suffix(int powerSource, const std::string& powerby) {
  // Source 0 adds a suffix only for the exact texts LS1 or LS2; source 1 always adds one, reading
  // any text but LS2 as LS1; any other source adds none.
  if (powerSource == 0) {
    if (powerby == "LS2") return "(LS2)";
    if (powerby == "LS1") return "(LS1)";
    return "";
  }
  if (powerSource == 1) return powerby == "LS2" ? "(LS2)" : "(LS1)";
  return "";
}

void build_query_body(const std::string& alias, const std::string& suffix, unsigned char body[kQueryBodySize]) {
  std::memset(body, 0, kQueryBodySize);
  // At most 59 alias bytes leave room of at least 5, so a five-byte suffix always fits: a 70-byte
  // alias gives 59 bytes plus "(LS1)", all 64 filled with no zero left.
  const std::size_t a = alias.size() < kQueryAliasMax ? alias.size() : kQueryAliasMax;
  std::memcpy(body, alias.data(), a);
  const std::size_t room = kQueryBodySize - a;
  std::memcpy(body + a, suffix.data(), suffix.size() < room ? suffix.size() : room);
}

bool buildQuery(const Remote& remote, const std::string& alias, unsigned char out[kQuerySize]) {
  out[0] = kMark0;
  out[1] = kMark1;
  build_query_body(alias, query_suffix(remote.getPowerSource(), remote.getPowerBy()), out + kMarkSize);
  return cipher::encrypt(out + kMarkSize, kQueryBodySize, cipher::deviceKey);
}

bool decode_query(const unsigned char* buf, std::size_t n, std::string& alias, std::string& suffix) {
  if (n != kQuerySize || !has_marks(buf, n)) return false;
  unsigned char body[kQueryBodySize];
  std::memcpy(body, buf + kMarkSize, kQueryBodySize);
  if (!cipher::decrypt(body, kQueryBodySize, cipher::deviceKey)) return false;
  std::size_t end = 0;
  while (end < kQueryBodySize && body[end] != 0) ++end;
  std::string text(reinterpret_cast<const char*>(body), end);
  suffix.clear();
  // Any text ending in one of the two suffixes is split, whether the suffix came from query_suffix
  // or from the alias itself.
  if (text.size() >= 5) {
    const std::string tail = text.substr(text.size() - 5);
    if (tail == "(LS1)" || tail == "(LS2)") {
      suffix = tail;
      text.resize(text.size() - 5);
    }
  }
  alias = text;
  return true;
}

bool build_query_block(const std::string& alias, unsigned char out[kQueryBlockSize]) {
  std::memset(out, 0, kQueryBlockSize);
  std::memcpy(out, alias.data(), alias.size() < kQueryBlockSize ? alias.size() : kQueryBlockSize);
  return cipher::encrypt(out, kQueryBlockSize, cipher::deviceKey);
}

wxString query_block_log_text(const unsigned char block[kQueryBlockSize]) {
  return wxString("Updata query data to ") + wxString(hex_spaced(block, kQueryBlockSize));
}

namespace {
const char kHex[] = "0123456789abcdef";
void put_hex(std::string& s, unsigned char b) {
  s.push_back(kHex[b >> 4]);
  s.push_back(kHex[b & 0xf]);
}
}  // namespace

std::string hex_spaced(const unsigned char* bytes, std::size_t n) {
  std::string s;
  s.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    put_hex(s, bytes[i]);
    s.push_back(' ');
  }
  return s;
}

std::string body_hex_dump(const unsigned char* bytes, std::size_t n) {
  std::string s;
  s.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    put_hex(s, bytes[i]);
    const std::size_t k = i + 1;
    // Both checks hit at multiples of 16, giving two blanks there; after the 32nd byte come two
    // blanks and then the line feed.
    if (k % 8 == 0) s.push_back(' ');
    if (k % 16 == 0) s.push_back(' ');
    if (k % 32 == 0) s.push_back('\n');
  }
  return s;
}

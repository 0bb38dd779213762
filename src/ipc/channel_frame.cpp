/*
 * Turns texts into encrypted channel frames and back. frame_text and unframe handle one whole
 * frame. Both readers pass arriving bytes through decrypt_whole_blocks, which keeps a partial
 * block encrypted in raw_ and the decrypted blocks in plain_. Only RequestReader holds frames to
 * kMaxFrame.
 */
#include "ipc/channel_frame.h"

#include <algorithm>
#include <cstring>

#include "cipher/block_cipher.h"

namespace ipc {

namespace {

// Appends the bytes to what is still encrypted and moves every whole block, decrypted, to
// the plain text; a block cut by the read waits for its rest.
void decrypt_whole_blocks(const unsigned char* data, std::size_t len, std::vector<unsigned char>& raw,
                          std::string& plain) {
  raw.insert(raw.end(), data, data + len);
  // For example, with 40 bytes held, 32 are decrypted and 8 wait.
  const std::size_t whole = raw.size() / 16 * 16;
  if (whole == 0) return;
  cipher::decrypt(raw.data(), whole, cipher::kChannelKey);
  plain.append(reinterpret_cast<const char*>(raw.data()), whole);
  raw.erase(raw.begin(), raw.begin() + whole);
}

}  // namespace

bool frame_text(const std::string& text, std::vector<unsigned char>& out) {
  // The zero fill supplies both the padding and the terminator; a 16-byte text fills its block and
  // gets no terminator.
  out.assign(framed_size(text.size()), 0);
  if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
  return cipher::encrypt(out.data(), out.size(), cipher::kChannelKey);
}

bool unframe(unsigned char* buf, std::size_t len, std::string& text) {
  if (!cipher::decrypt(buf, len, cipher::kChannelKey)) return false;
  const void* zero = std::memchr(buf, 0, len);
  // Without a zero byte, the whole frame is the text.
  const std::size_t n = zero ? static_cast<const unsigned char*>(zero) - buf : len;
  text.assign(reinterpret_cast<const char*>(buf), n);
  return true;
}

void MessageReader::feed(const unsigned char* data, std::size_t len) {
  decrypt_whole_blocks(data, len, raw_, plain_);
}

bool MessageReader::take(std::string& text) {
  const std::size_t zero = plain_.find('\0');
  if (zero == std::string::npos) return false;
  text = plain_.substr(0, zero);
  // The frame ends with the block that holds the first zero byte.
  plain_.erase(0, std::min(plain_.size(), (zero / 16 + 1) * 16));
  return true;
}

bool MessageReader::take_unterminated(std::string& text) {
  if (!has_unterminated()) return false;
  text.swap(plain_);
  plain_.clear();
  return true;
}

void RequestReader::feed(const unsigned char* data, std::size_t len) {
  decrypt_whole_blocks(data, len, raw_, plain_);
}

RequestReader::Next RequestReader::next(std::string& text) {
  const std::size_t zero = plain_.find('\0');
  // With no terminator yet, more than kMaxFrame buffered bytes already mean the frame is too long.
  if (zero == std::string::npos) return plain_.size() > kMaxFrame ? Next::TooLong : Next::None;
  // For example, a zero at index 1023 gives a 1024-byte frame, which is accepted; a zero at index
  // 1024 makes the frame 1040 bytes, and it is refused.
  const std::size_t frame = (zero / 16 + 1) * 16;
  if (frame > kMaxFrame) return Next::TooLong;
  text = plain_.substr(0, zero);
  plain_.erase(0, frame);
  return Next::Message;
}

bool RequestReader::take_unterminated(std::string& text) {
  // Refused while a block is still partial, while a terminated frame is waiting for next, or when
  // the blocks exceed kMaxFrame.
  if (plain_.empty() || !raw_.empty() || plain_.find('\0') != std::string::npos || plain_.size() > kMaxFrame)
    return false;
  text.swap(plain_);
  plain_.clear();
  return true;
}

}  // namespace ipc

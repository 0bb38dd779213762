// libFuzzer target over the control channel's framing as the agent reads it: frames cut
// out of a byte stream that arrives in pieces of any size, texts longer than a message may
// be, several frames in one piece. Any broken rule aborts. Built and run by scripts/fuzz.
//
// The first input byte picks the mode:
//  - even: the rest is texts separated by newlines. They are framed, joined and fed in
//    pieces whose sizes come from the texts' own bytes; each text must come out whole and
//    in order, until the first text too long for one message, which must be refused with
//    nothing of it handed out.
//  - odd: the rest is raw bytes fed in pieces; whatever comes out obeys the limits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ipc/channel_frame.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

using Next = ipc::RequestReader::Next;

// Feeds data in pieces; collects the messages; true once the reader refused a frame.
bool feed_all(ipc::RequestReader& reader, const std::vector<unsigned char>& data, const uint8_t* sizes,
              std::size_t nsizes, std::vector<std::string>& out) {
  std::size_t at = 0, k = 0;
  while (at < data.size()) {
    std::size_t piece = nsizes ? 1 + sizes[k++ % nsizes] * 7 % 1500 : data.size();
    if (piece > data.size() - at) piece = data.size() - at;
    reader.feed(data.data() + at, piece);
    at += piece;
    std::string text;
    for (;;) {
      const Next n = reader.next(text);
      if (n == Next::None) break;
      if (n == Next::TooLong) return true;
      require(text.size() < ipc::kMaxFrame);
      require(text.find('\0') == std::string::npos);
      out.push_back(text);
    }
  }
  std::string text;
  if (reader.take_unterminated(text)) {
    require(text.size() <= ipc::kMaxFrame && text.size() % 16 == 0);
    out.push_back(text);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool raw = data[0] & 1;
  const uint8_t* rest = data + 1;
  const std::size_t nrest = size - 1;

  if (raw) {
    ipc::RequestReader reader;
    std::vector<unsigned char> bytes(rest, rest + nrest);
    std::vector<std::string> out;
    feed_all(reader, bytes, rest, nrest, out);
    return 0;
  }

  // Texts: no zero byte inside, and a length that is not a multiple of 16, so each frame
  // carries the zero byte that ends it.
  std::vector<std::string> texts;
  std::string current;
  for (std::size_t i = 0; i < nrest; ++i) {
    if (rest[i] == '\n') {
      texts.push_back(current);
      current.clear();
    } else {
      // A byte above 0xF0 stands for a run of 200 letters, so long texts are reached.
      if (rest[i] > 0xF0)
        current.append(200, 'x');
      else
        current.push_back(rest[i] ? static_cast<char>(rest[i]) : 'z');
    }
  }
  texts.push_back(current);
  std::vector<unsigned char> stream;
  for (auto& t : texts) {
    if (t.size() % 16 == 0) t.push_back('.');
    std::vector<unsigned char> frame;
    require(ipc::frame_text(t, frame));
    stream.insert(stream.end(), frame.begin(), frame.end());
  }

  ipc::RequestReader reader;
  std::vector<std::string> out;
  const bool refused = feed_all(reader, stream, rest, nrest, out);
  std::size_t fit = 0;
  while (fit < texts.size() && ipc::framed_size(texts[fit].size()) <= ipc::kMaxFrame) ++fit;
  require(refused == (fit < texts.size()));
  // Everything before the first long text, whole and in order; nothing of it or after it.
  require(out.size() <= fit);
  if (!refused) require(out.size() == fit);
  for (std::size_t i = 0; i < out.size(); ++i) require(out[i] == texts[i]);
  return 0;
}

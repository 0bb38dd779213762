/*
 * Tests the channel's framing and the readers built on it. frame_text pads a text with zero bytes
 * to whole 16-byte blocks and encrypts it with AES-128-ECB, and unframe decrypts and ends the text
 * at the first zero byte. A text that fills its blocks exactly has no zero, so it either runs into
 * the next frame or ends only when the caller takes it as unterminated after a pause.
 * MessageReader and RequestReader cut messages out of bytes that arrive in any pieces.
 * RequestReader also refuses a message that cannot end within 1024 bytes and stops there.
 */
#include "ipc/channel_frame.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An independent AES-128-ECB under the channel's fixed key text.
std::vector<unsigned char> reference_encrypt(std::vector<unsigned char> plain) {
  // The 16 characters are the AES-128 key length. EVP reads only those, not the array's
  // terminating null.
  static const unsigned char key[] = "Qm7vRt2LpX9dWz4K";
  std::vector<unsigned char> out(plain.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, total = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
  // With padding off, the input must already be a whole number of blocks; the callers zero-pad it
  // themselves. The spare block in out is then never written, and the resize trims it away.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  total = n;
  EVP_EncryptFinal_ex(ctx, out.data() + total, &n);
  total += n;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(total));
  return out;
}

// A failing frame_text is recorded as a non-fatal failure, and whatever f holds is still returned.
std::vector<unsigned char> framed(const std::string& text) {
  std::vector<unsigned char> f;
  EXPECT_TRUE(ipc::frame_text(text, f));
  return f;
}

// Each text is padded up to the next multiple of 16. For example, "stop:" is 5 bytes, giving 16
// with 11 zeros, and a 17-byte text gives 32 with 15 zeros.
TEST(ChannelFrame, PadsWithZerosToWholeBlocksAndEncryptsUnderTheChannelKey) {
  struct Case {
    std::string text;
    std::size_t frame_len;
    std::size_t zeros;
  } cases[] = {
      {"stop:", 16, 11},
      {"response:1", 16, 6},
      {"request:get.cfg.", 16, 0},  // exactly one block: no padding block is added
      {"request:get.cfg.p", 32, 15},
  };
  for (const auto& c : cases) {
    const auto f = framed(c.text);
    ASSERT_EQ(f.size(), c.frame_len) << c.text;
    std::vector<unsigned char> plain(c.text.begin(), c.text.end());
    // The expected plaintext is the text followed by zeros up to the frame length. It is encrypted
    // independently and must match the frame byte for byte.
    plain.resize(c.frame_len, 0);
    EXPECT_EQ(c.frame_len - c.text.size(), c.zeros);
    EXPECT_EQ(f, reference_encrypt(plain)) << c.text;
  }
}

TEST(ChannelFrame, EmptyTextMakesNoFrame) { EXPECT_TRUE(framed("").empty()); }

// The frames are joined into one buffer and unframed as one. Everything after the first zero is
// dropped, so a padded first message hides the second one. A 16-byte first message has no zero and
// is joined to the next.
TEST(ChannelFrame, UnframeEndsTheTextAtTheFirstZeroByte) {
  struct Case {
    std::vector<std::string> frames;  // sent back to back, read as one
    std::string text;
  } cases[] = {
      {{"stop:"}, "stop:"},
      {{"0123456789abcdef"}, "0123456789abcdef"},  // no zero byte: the whole frame
      {{"response:1", "start:"}, "response:1"},    // the second message is lost
      {{"0123456789abcdef", "stop:"}, "0123456789abcdefstop:"},  // ... or glued on
      {{std::string(1, '\0')}, ""},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> buf;
    for (const auto& t : c.frames) {
      const auto f = framed(t);
      buf.insert(buf.end(), f.begin(), f.end());
    }
    std::string text;
    ASSERT_TRUE(ipc::unframe(buf.data(), buf.size(), text));
    EXPECT_EQ(text, c.text);
  }
}

TEST(ChannelFrame, UnframeRefusesPartialBlocksAndLeavesThemAlone) {
  auto f = framed("request:get.cfg.pwd");
  const auto before = f;
  std::string text = "unchanged";
  // 17 bytes is not a whole number of blocks, so unframe refuses and touches neither the buffer
  // nor text.
  EXPECT_FALSE(ipc::unframe(f.data(), 17, text));
  EXPECT_EQ(f, before);
  EXPECT_EQ(text, "unchanged");
}

TEST(MessageReader, CutsWholeMessagesOfEveryLengthFromTheStream) {
  // The lengths sit on both sides of the block size and of 1024. The 7-byte pieces never line up
  // with blocks, and take is tried before each feed, so nothing may come out early. For example,
  // len 17 gives a 32-byte frame fed at offsets 0, 7, 14, 21 and 28.
  for (std::size_t len : {1u, 15u, 16u, 17u, 1024u, 1031u, 4096u}) {
    std::string text(len, 'x');
    text[0] = 'p';
    const auto f = framed(text);
    ipc::MessageReader reader;
    std::string got;
    // Arrives in odd pieces; nothing is complete before the last one.
    for (std::size_t at = 0; at < f.size(); at += 7) {
      EXPECT_FALSE(reader.take(got));
      reader.feed(f.data() + at, std::min<std::size_t>(7, f.size() - at));
    }
    // Only lengths that are not a multiple of 16 get padding, and so a terminating zero.
    if (len % 16 != 0) {
      ASSERT_TRUE(reader.take(got)) << len;
      // The padding zeros after the text are used up with the message, leaving nothing pending.
      EXPECT_EQ(reader.pending(), 0u);
    } else {
      // No zero byte: only the caller's pause can end it.
      EXPECT_FALSE(reader.take(got)) << len;
      ASSERT_TRUE(reader.has_unterminated());
      ASSERT_TRUE(reader.take_unterminated(got));
    }
    EXPECT_EQ(got, text) << len;
  }
}

// Three frames fed at once must come out in order. After them, nothing is left and nothing counts
// as unterminated.
TEST(MessageReader, SeparatesMessagesThatArriveTogether) {
  std::vector<unsigned char> stream;
  for (const char* t : {"response:1", "push:remote_info:a(2", "push:x"}) {
    const auto f = framed(t);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  ipc::MessageReader reader;
  reader.feed(stream.data(), stream.size());
  std::string got;
  ASSERT_TRUE(reader.take(got));
  EXPECT_EQ(got, "response:1");
  ASSERT_TRUE(reader.take(got));
  EXPECT_EQ(got, "push:remote_info:a(2");
  ASSERT_TRUE(reader.take(got));
  EXPECT_EQ(got, "push:x");
  EXPECT_FALSE(reader.take(got));
  EXPECT_FALSE(reader.has_unterminated());
}

TEST(MessageReader, WaitsForTheRestOfAPartialBlock) {
  const auto f = framed("0123456789abcdef0123456789abcdef");  // 32 bytes, no zero
  ipc::MessageReader reader;
  // 20 bytes is one whole block and 4 more. While a block is incomplete, a pause yields nothing,
  // not even the whole first block.
  reader.feed(f.data(), 20);
  std::string got;
  EXPECT_FALSE(reader.has_unterminated());  // a block is still incomplete
  EXPECT_FALSE(reader.take_unterminated(got));
  reader.feed(f.data() + 20, 12);
  ASSERT_TRUE(reader.take_unterminated(got));
  EXPECT_EQ(got, "0123456789abcdef0123456789abcdef");
}

}  // namespace

namespace {

using Next = ipc::RequestReader::Next;

std::vector<unsigned char> frames(const std::vector<std::string>& texts) {
  std::vector<unsigned char> all;
  for (const auto& t : texts) {
    const auto f = framed(t);
    all.insert(all.end(), f.begin(), f.end());
  }
  return all;
}

// Feeds the bytes in pieces of `piece` and returns what came out: texts, "<too long>" at a
// refusal (and nothing after it), "<rest>" + text for blocks ended only by the pause.
std::vector<std::string> read_stream(const std::vector<unsigned char>& bytes, std::size_t piece) {
  // After each feed, next is drained until None, and a TooLong result ends the reading at once.
  // After the last byte, take_unterminated plays the part of the pause.
  ipc::RequestReader r;
  std::vector<std::string> out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    r.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    std::string text;
    for (Next n; (n = r.next(text)) != Next::None;) {
      if (n == Next::TooLong) {
        out.push_back("<too long>");
        return out;
      }
      out.push_back(text);
    }
  }
  std::string text;
  if (r.take_unterminated(text)) out.push_back("<rest>" + text);
  return out;
}

// The 1024-byte text fills 64 blocks and ends only at the pause; 1023 bytes leave room for one
// zero. A text over 1024 bytes is refused whole, so a command embedded in its tail is never read
// as a message of its own. For example, the second text in the sixth case is 1045 bytes.
TEST(RequestReader, CutsMessagesOutOfTheStreamWhateverThePieces) {
  const std::string longest(1024, 'L');  // fills 64 blocks, no zero byte
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    std::vector<std::string> read;
  } cases[] = {
      {"frames in a row", {"start:", "request:get.cfg.pwd", "stop:"}, {"start:", "request:get.cfg.pwd", "stop:"}},
      {"1023 bytes and a zero still fit", {std::string(1023, 'a'), "stop:"}, {std::string(1023, 'a'), "stop:"}},
      {"the longest text ends at the pause", {longest}, {"<rest>" + longest}},
      {"a text that fills its blocks glues onto the next", {"request:16bytes!", "stop:"}, {"request:16bytes!stop:"}},
      {"one byte over is refused whole", {std::string(1025, 'b')}, {"<too long>"}},
      {"and so is a tail that would read as a command",
       {"start:", "request:set.cfg.alias)" + std::string(1002, 'm') + "request:save_complete"},
       {"start:", "<too long>"}},
      {"the longest text followed at once by more is too long", {longest, "stop:"}, {"<too long>"}},
  };
  for (const auto& c : cases) {
    // Every piece size must give the same result, from single bytes to more than the whole stream.
    for (std::size_t piece : {1u, 5u, 16u, 100u, 4096u}) EXPECT_EQ(read_stream(frames(c.texts), piece), c.read) << c.what << ", pieces of " << piece;
  }
}

TEST(RequestReader, PartOfAFrameIsPending) {
  ipc::RequestReader r;
  EXPECT_FALSE(r.partial());
  const auto f = framed("request:abc");
  r.feed(f.data(), 3);
  // partial() is true while a block is incomplete. Such a block yields no message from next and
  // none from take_unterminated until its remaining bytes arrive.
  EXPECT_TRUE(r.partial());
  std::string text;
  EXPECT_EQ(r.next(text), Next::None);
  EXPECT_FALSE(r.take_unterminated(text));  // a broken block is no message
  r.feed(f.data() + 3, f.size() - 3);
  EXPECT_EQ(r.next(text), Next::Message);
  EXPECT_EQ(text, "request:abc");
  EXPECT_FALSE(r.partial());
}

}  // namespace

// A descriptor is the journal stream only when JOURNAL_STREAM names its device and inode.
#include "service/journal_stream.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// An unlinked temporary file gives a real device and inode without leaving a file behind. id_ is
// their "device:inode" text. The old JOURNAL_STREAM is saved so TearDown can restore it or unset
// it.
class JournalStream : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/noxjournal.XXXXXX";
    fd_ = mkstemp(path);
    ASSERT_GE(fd_, 0);
    unlink(path);
    struct stat st {};
    ASSERT_EQ(fstat(fd_, &st), 0);
    id_ = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const char* old = getenv("JOURNAL_STREAM");
    had_ = old != nullptr;
    if (had_) old_ = old;
  }
  void TearDown() override {
    close(fd_);
    if (had_)
      setenv("JOURNAL_STREAM", old_.c_str(), 1);
    else
      unsetenv("JOURNAL_STREAM");
  }
  int fd_ = -1;
  std::string id_;
  bool had_ = false;
  std::string old_;
};

// Only the exact text matches. An extra digit on the inode or device, trailing text, non-numbers
// or an unset variable all give false. A -1 descriptor gives false even while the variable names
// the file.
TEST_F(JournalStream, OnlyTheNamedStream) {
  const struct {
    const char* what;
    std::string value;  // "" leaves the variable unset
    bool want;
  } cases[] = {
      {"named", id_, true},
      {"unset", "", false},
      {"another inode", id_ + "1", false},
      {"another device", "1" + id_, false},
      {"trailing text", id_ + "x", false},
      {"not numbers", "journal", false},
  };
  for (const auto& c : cases) {
    if (c.value.empty())
      unsetenv("JOURNAL_STREAM");
    else
      setenv("JOURNAL_STREAM", c.value.c_str(), 1);
    EXPECT_EQ(service::is_journal_stream(fd_), c.want) << c.what;
  }
  setenv("JOURNAL_STREAM", id_.c_str(), 1);
  EXPECT_FALSE(service::is_journal_stream(-1)) << "a closed descriptor";
}

}  // namespace

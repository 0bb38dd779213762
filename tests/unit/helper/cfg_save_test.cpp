// Saves that always leave a file the loader takes: links written through, files too large
// to load never written, the size bound the edits rely on, leftovers of interrupted saves.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg_fixture.h"
#include "helper/atomic_file.h"
#include "helper/cfg_size.h"

namespace {

// Adds to the file fixture a save that also returns the failure reason, and a check for whether a
// path is itself a symbolic link.
class CfgSave : public CfgFileTest {
 protected:
  bool save_why(std::string& why) { return NOXCfgHelper::save(cfg_.get(), root_.get(), dir(), &why); }
  bool is_link(const std::string& path) const {
    // lstat, not stat, so a link is looked at itself rather than its target. A path that does not
    // exist gives false.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
};

// The save writes through the relative link: the link stays a link, the target gets the new text,
// and a reload finds "ups1". The directory listing shows that no temporary file or other file was
// left beside the config.
TEST_F(CfgSave, ALinkIsWrittenThroughToItsTargetAndStaysALink) {
  ASSERT_EQ(mkdir((dir_ + "/store").c_str(), 0700), 0);
  write(dir_ + "/store/nox.conf", "old");
  ASSERT_EQ(symlink("store/nox.conf", conf().c_str()), 0);  // relative, as people make them
  root_->addRemote("ups1", "2993", "M", "LS1");
  ASSERT_TRUE(save());
  EXPECT_TRUE(is_link(conf()));
  EXPECT_NE(read(dir_ + "/store/nox.conf").find("name=\"ups1\""), std::string::npos);
  fresh();
  ASSERT_TRUE(load());
  EXPECT_NE(root_->findRemote("ups1"), nullptr);
  EXPECT_EQ(dir_entries(), (std::vector<std::string>{"Noxguard.conf", "store"}));
}

// With a dangling link there is nowhere to write, so the save fails and says why. It leaves the
// link as it was and creates nothing else in the directory.
TEST_F(CfgSave, ALinkThatLeadsNowhereIsNotReplaced) {
  ASSERT_EQ(symlink("unmounted/nox.conf", conf().c_str()), 0);
  std::string why;
  EXPECT_FALSE(save_why(why));
  EXPECT_NE(why.find("link that leads nowhere"), std::string::npos) << why;
  EXPECT_TRUE(is_link(conf()));
  EXPECT_EQ(dir_entries(), (std::vector<std::string>{"Noxguard.conf"}));
}

TEST_F(CfgSave, AFileTooLargeToLoadIsNeverWritten) {
  write(conf(), "previous");
  const std::string model(60000, 'm');
  // 80 models of 60,000 bytes come to 4,800,000 bytes before any markup, above the 4,194,304 a
  // load accepts. The save must refuse before writing, so the old text and the directory stay as
  // they were.
  for (int i = 0; i < 80; ++i) root_->addRemote("r" + std::to_string(i), "2993", model, "Master");
  std::string why;
  EXPECT_FALSE(save_why(why));
  EXPECT_NE(why.find("more than the 4194304 a load accepts"), std::string::npos) << why;
  EXPECT_EQ(read(conf()), "previous");
  EXPECT_EQ(dir_entries(), (std::vector<std::string>{"Noxguard.conf"}));
}

TEST_F(CfgSave, AFailedWriteSaysWhy) {
  std::string why;
  // The target directory does not exist, and the reason given is the system's own error text.
  EXPECT_FALSE(NOXCfgHelper::save(cfg_.get(), root_.get(), wxString(dir_ + "/absent/"), &why));
  EXPECT_EQ(why, "No such file or directory");
}

// The edits refuse what would cross the load limit by this bound, so the file written must
// never be larger, whatever the texts hold.
TEST_F(CfgSave, TheWrittenFileIsNeverLargerThanTheBound) {
  // Covers the empty text, quotes, markup characters, a tab, multi-byte UTF-8 and a long run of
  // ampersands, so that any text whose written form differs from its length is measured against
  // the bound.
  const std::string texts[] = {"", "plain", "q\"uo'te", "a&b<c>d", "tab\there", "caf\xc3\xa9", std::string(300, '&')};
  // The counter goes into every name, so names stay distinct even when t is empty.
  int n = 0;
  for (const auto& t : texts) {
    root_->addRemote("r" + std::to_string(n++) + t, t, t, "LS2");
    ClusterPtr c = root_->addCluster("c" + std::to_string(n++) + t);
    c->addRemote("m" + std::to_string(n++) + t, "", t, "Master");
    root_->addCluster("empty" + std::to_string(n++) + t);
  }
  cfg_->set_alias("alias & <more>");
  cfg_->set_script("/opt/\"x\"/run.sh");
  cfg_->set_pwd(std::string(40, '\x01'));
  for (int code = 0; code < kEventCount; ++code)  // every event delay written, in its longest form
    cfg_->set_event_delay(code, NOXConfig::default_event_delay(code) == 0 ? NOXConfig::kFollowShutDelay : 65536);
  ASSERT_TRUE(save());
  const std::size_t written = read(conf()).size();
  const std::size_t bound = config_file_bound(*cfg_, *root_);
  EXPECT_LE(written, bound);
  // Tight enough to let a file close to the limit still take edits.
  EXPECT_LE(bound - written, 3000u) << written << " written, bound " << bound;
}

TEST_F(CfgSave, LeftoversOfAnInterruptedSaveAreRemovedAndNothingElse) {
  // Removed names are the config name, a dot, and exactly six letters or digits. The kept names
  // break that rule by length, by a hyphen, by an extra suffix, by another stem or by a missing
  // dot. Only the three leftovers are counted in the return value.
  const std::vector<std::string> leftovers = {"Noxguard.conf.a1B2c3", "Noxguard.conf.XXXXXX", "Noxguard.conf.000000"};
  const std::vector<std::string> kept = {"Noxguard.conf",        "Noxguard.conf.bak",     "Noxguard.conf.bad",
                                         "Noxguard.conf.a1B2c3d", "Noxguard.conf.a1B2c",   "Noxguard.conf.a1-2c3",
                                         "Noxguard.conf.a1B2c3.x", "other.conf.a1B2c3",    "Noxguard.confa1B2c3x"};
  for (const auto& f : leftovers) write(dir_ + "/" + f, "x");
  for (const auto& f : kept) write(dir_ + "/" + f, "x");
  // The directory name also has six letters or digits after the dot, so only its kind keeps it
  // from being removed.
  ASSERT_EQ(mkdir((dir_ + "/Noxguard.conf.dir123").c_str(), 0700), 0);  // not a regular file
  EXPECT_EQ(remove_stale_temps(conf()), static_cast<int>(leftovers.size()));
  std::vector<std::string> expected = kept;
  expected.push_back("Noxguard.conf.dir123");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir_entries(), expected);
}

// link_target follows a chain of links to the real path. It returns a path that is not a link
// unchanged, whether or not it exists, and returns an empty string for a dangling link.
TEST_F(CfgSave, LinkTargetFollowsLinksAndLeavesOtherPathsAlone) {
  write(dir_ + "/real", "x");
  ASSERT_EQ(symlink("real", (dir_ + "/one").c_str()), 0);
  ASSERT_EQ(symlink("one", (dir_ + "/two").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir_ + "/dangling").c_str()), 0);
  char resolved[PATH_MAX];
  ASSERT_NE(realpath((dir_ + "/real").c_str(), resolved), nullptr);
  EXPECT_EQ(link_target(dir_ + "/two"), resolved);
  EXPECT_EQ(link_target(dir_ + "/real"), dir_ + "/real");
  EXPECT_EQ(link_target(dir_ + "/absent"), dir_ + "/absent");
  EXPECT_EQ(link_target(dir_ + "/dangling"), "");
}

}  // namespace

// Every row of the settings table holds on every path: what the channel sets, the file
// writes and reads back, and the report shows in the form the channel takes again.
#include "helper/settings_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "helper/cfg_fixture.h"

namespace {

using SettingsTable = CfgFileTest;

// A value other than the default for each settable property, in the channel's form.
std::string sample(const settings::Row& row) {
  // The default branch covers the remaining text rows. Its value has non-ASCII bytes and
  // characters that markup formats treat specially, and it ends with the element name, so no two
  // text rows share a value.
  switch (row.type) {
    case settings::Type::Flag: return "1";
    case settings::Type::Seconds: return "123";
    case settings::Type::Action: return "2";
    case settings::Type::Port: return "4000";
    case settings::Type::Language: return "fr";
    default: return std::string("v-\xc3\xa9 <&> ") + row.element;
  }
}

TEST_F(SettingsTable, EachRowRoundTripsThroughChannelFileAndReport) {
  std::set<std::string> elements, properties;
  // Each element name, and each property name where a row has one, may appear only once, and each
  // lookup by name must return that very row. Rows without a property cannot be set over the
  // channel and are only checked by their file text.
  for (const auto& row : settings::rows()) {
    EXPECT_TRUE(elements.insert(row.element).second) << row.element;
    EXPECT_EQ(settings::by_element(row.element), &row);
    if (!row.property) continue;
    EXPECT_TRUE(properties.insert(row.property).second) << row.property;
    EXPECT_EQ(settings::by_property(row.property), &row);
  }
  cfg_->set_enable_script(true);  // so that the script lines are in the report
  for (const auto& row : settings::rows()) {
    if (!row.property) continue;
    const std::string value = sample(row);
    ASSERT_TRUE(settings::set_from_channel(row, *cfg_, value)) << row.element;
  }
  ASSERT_TRUE(save());
  // The old object is moved out so it stays alive as the baseline, while fresh() puts an empty
  // cfg_ in its place for the load.
  const std::unique_ptr<NOXConfig> saved = std::move(cfg_);
  const NOXConfig& before = *saved;
  fresh();
  CfgLoadReport report;
  ASSERT_TRUE(NOXCfgHelper::load(cfg_.get(), root_.get(), dir(), report));
  EXPECT_TRUE(report.problems.empty());
  for (const auto& row : settings::rows()) {
    // Comparing the file text of every row, not just the settable ones, shows the save and load
    // dropped or changed nothing.
    EXPECT_EQ(settings::file_text(row, *cfg_), settings::file_text(row, before)) << row.element;
    if (!row.label) continue;
    const std::string line = settings::report_line(row, *cfg_);
    const std::string prefix = std::string(row.label) + ": ";
    // rfind with position 0 is a starts-with test: the line must open with the label and ": ".
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    // What follows the label must turn back into exactly the sample the channel set, so a report
    // value can be sent again unchanged.
    EXPECT_EQ(settings::channel_value_from_report(row, line.substr(prefix.size())), sample(row)) << row.element;
  }
}

// Each text goes to a fresh object on the file path and on the channel path, and both must take or
// refuse it alike. The file path must give a reason exactly when it refuses. For example,
// ShutDelay "70000" is taken, while "-5", Action "3" and ports 0 and 65536 are refused.
TEST(SettingsTableRules, SameValidationOnBothPaths) {
  const struct {
    const char* element;
    const char* text;
    bool taken;
  } cases[] = {
      {"ShutDelay", "30", true},     {"ShutDelay", "-5", false},       {"ShutDelay", "70000", true},
      {"MaxScriptTime", "-1", false}, {"Action", "2", true},           {"Action", "3", false},
      {"Action", "-1", false},       {"ServerUDPPort", "0", false},    {"ServerUDPPort", "65536", false},
      {"ServerUDPPort", "1", true},
  };
  for (const auto& c : cases) {
    const settings::Row& row = *settings::by_element(c.element);
    NOXConfig file("h"), channel("h");
    std::string why;
    EXPECT_EQ(settings::read_file_text(row, file, c.text, why), c.taken) << c.element << " " << c.text;
    EXPECT_EQ(why.empty(), c.taken) << c.element << " " << c.text;
    if (row.property) {
      EXPECT_EQ(settings::set_from_channel(row, channel, c.text), c.taken) << c.element << " " << c.text;
    }
  }
}

}  // namespace

/*
 * Checks how NOXCfgHelper writes a NOXConfig and its Cluster device tree into a directory and
 * reads them back, using the CfgFileTest fixture's save, load, load_body, fresh, tree and read
 * helpers. The round-trip tests require that save, load, save gives identical bytes, and that
 * later settings stay out of the file while they hold their defaults. The layout tests parse the
 * saved bytes with wxXmlDocument and compare element order, attributes and texts. The rule tests
 * load small bodies and check how each value is taken or refused: booleans, bounded numbers,
 * Action, Pwd, Lang, event flags and delays, and the device tree. Accepted-event flags are also
 * reachable through the global accepted_events, so tests reset or snapshot that global themselves.
 */
#include "helper/cfg_helper.h"

#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "helper/cfg_fixture.h"

namespace {

// Element names and event codes in the order the file lists them.
const struct {
  // name is the element's tag and code is the number that set_event_accept and is_event_accepted
  // take. WSS (4) and SSS (5) come after EMPCt2 (9), so file order is not code order.
  const char* name;
  int code;
} kEvents[] = {
    {"AcFail", 0}, {"BatteryLow", 1}, {"Overload", 2}, {"OverTp", 3},    {"EMPTp", 6},
    {"EMPHum", 7}, {"EMPCt1", 8},     {"EMPCt2", 9},   {"WSS", 4},       {"SSS", 5},
    {"Capacity", 10}, {"RemainTime", 11}, {"LS1", 12}, {"LS2", 13},
};

using CfgHelper = CfgFileTest;

// A configuration with every value away from its default.
void populate(NOXConfig& cfg, Cluster& root) {
  cfg.set_alias("ups-agent.example");
  cfg.set_cancel_if(true);
  cfg.set_shut_delay(300);
  cfg.set_enable_script(true);
  cfg.set_enable_user_run(true);
  // The quotes, the ampersand and the angle brackets have to be escaped on save and come back
  // unchanged.
  cfg.set_script("/usr/local/sbin/before-off.sh \"a & b\" <x>");
  cfg.set_max_script_time(65536);
  cfg.set_action(2);
  // The length constructor keeps exactly these five bytes, including 0x01 and 0xff, which the
  // saved file must carry as encoded text.
  cfg.set_pwd(std::string("p\x01\xff=w", 5));
  cfg.set_lang("fr");
  cfg.set_server_udp_port(40000);
  // Flips a mix of flags off and on. The test then snapshots the resulting bits instead of relying
  // on fixed defaults.
  for (int code : {0, 3, 9, 12}) cfg.set_event_accept(code, false);
  for (int code : {2, 6}) cfg.set_event_accept(code, true);

  // The empty serv comes back as 2993 after the round trip, as the tree string in the round-trip
  // test shows.
  root.addRemote("10.0.0.1", "", "SMART 3000", "Master");
  auto c = root.addCluster("rack-a");
  c->addRemote("ups-a1.example", "3000", "", "LS1");
  c->addRemote("ups-a2.example", "3001", "m2", "LS2");
  // An empty cluster must survive as C(empty)[] even though it holds no remotes.
  root.addCluster("empty");
  root.addRemote("fe80::1", "2993", "", "Master");
}

TEST_F(CfgHelper, SaveLoadSaveGivesTheSameBytes) {
  populate(*cfg_, *root_);
  const uint16_t saved_bits = accepted_events->bits();
  ASSERT_TRUE(save());
  const std::string first = read(conf());

  // The fixture's fresh() is called before load, so every value checked below has to come from the
  // file.
  restore(kDefaultAcceptedEvents);  // the load must bring the flags back by itself
  fresh();
  ASSERT_TRUE(load());
  EXPECT_EQ(cfg_->alias(), "ups-agent.example");
  EXPECT_TRUE(cfg_->cancel_if());
  EXPECT_EQ(cfg_->shut_delay(), 300u);
  EXPECT_TRUE(cfg_->enable_script());
  EXPECT_TRUE(cfg_->enable_user_run());
  EXPECT_EQ(cfg_->script(), "/usr/local/sbin/before-off.sh \"a & b\" <x>");
  EXPECT_EQ(cfg_->max_script_time(), 65536u);
  EXPECT_EQ(cfg_->action(), 2);
  EXPECT_EQ(cfg_->pwd(), std::string("p\x01\xff=w", 5));
  EXPECT_EQ(cfg_->lang(), "fr");
  EXPECT_EQ(cfg_->server_udp_port(), 40000u);
  EXPECT_EQ(accepted_events->bits(), saved_bits);
  // tree() writes R(name,serv,model,powerby) for a remote and C(name)[members] for a cluster,
  // separated by spaces and in file order.
  EXPECT_EQ(tree(),
            "R(10.0.0.1,2993,SMART 3000,Master) C(rack-a)[R(ups-a1.example,3000,,LS1) "
            "R(ups-a2.example,3001,m2,LS2)] C(empty)[] R(fe80::1,2993,,Master)");
  // Loading must also link each member to its cluster and store powerby on the remote's events.
  const auto* member = root_->findRemote("ups-a1.example");
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->parent, root_->findCluster("rack-a"));
  EXPECT_EQ(member->events.powerby, "LS1");

  // The second save must match the first byte for byte, so nothing is reordered, reformatted or
  // lost on load.
  ASSERT_TRUE(save());
  EXPECT_EQ(read(conf()), first);
}

// Settings added later are written only when they differ from their default: a file that
// does not use them is as earlier versions wrote it, and a set one comes back as it was.
TEST_F(CfgHelper, LaterSettingsAreWrittenOnlyAwayFromTheirDefault) {
  // The spaces, quotes, angle brackets and ampersand make the hook's text need escaping in XML.
  const std::string command = "/usr/local/bin/page \"ops team\" --level=<2> & more";
  struct Case {
    const char* what;
    const char* element;
    std::function<void(NOXConfig&)> set;
    std::function<bool(const NOXConfig&)> loaded_back;
  };
  // Each case names the element text that must appear once the setting is away from its default,
  // and a check that loading restores it.
  const std::vector<Case> cases = {
      {"the hook", "<NotifyCmd>", [&](NOXConfig& c) { c.set_notify_cmd(command); },
       [&](const NOXConfig& c) { return c.notify_cmd() == command; }},
      {"syslog copies off", "<Syslog>0</Syslog>", [](NOXConfig& c) { c.set_syslog(false); },
       [](const NOXConfig& c) { return !c.syslog(); }},
      {"a delay of its own", "<EventDelay event=\"AcFail\">40</EventDelay>",
       [](NOXConfig& c) { c.set_event_delay(AcFail, 40); }, [](const NOXConfig& c) { return c.event_delay(AcFail) == 40; }},
      {"no delay of its own where the default has one", "<EventDelay event=\"BatteryLow\">ShutDelay</EventDelay>",
       [](NOXConfig& c) { c.set_event_delay(BatteryLow, NOXConfig::kFollowShutDelay); },
       [](const NOXConfig& c) { return c.event_delay(BatteryLow) == NOXConfig::kFollowShutDelay; }},
  };
  // Per case: a fresh save must contain none of the three later elements. Setting the value must
  // add its element, and load followed by save must give the same bytes again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    ASSERT_TRUE(save());
    const std::string plain = read(conf());
    EXPECT_EQ(plain.find("NotifyCmd"), std::string::npos);
    EXPECT_EQ(plain.find("Syslog"), std::string::npos);
    EXPECT_EQ(plain.find("EventDelay"), std::string::npos);
    c.set(*cfg_);
    ASSERT_TRUE(save());
    const std::string first = read(conf());
    EXPECT_NE(first.find(c.element), std::string::npos);
    fresh();
    ASSERT_TRUE(load());
    EXPECT_TRUE(c.loaded_back(*cfg_));
    ASSERT_TRUE(save());
    EXPECT_EQ(read(conf()), first);
  }
}

// Only element nodes are listed, so comments and text between elements do not shift the expected
// order.
std::vector<std::string> child_names(const wxXmlNode* node) {
  std::vector<std::string> names;
  for (const wxXmlNode* n = node->GetChildren(); n; n = n->GetNext())
    if (n->GetType() == wxXML_ELEMENT_NODE) names.push_back(n->GetName().ToStdString());
  return names;
}

// Gives name=value pairs in document order, so attribute order is part of each comparison.
std::vector<std::string> attributes(const wxXmlNode* node) {
  std::vector<std::string> out;
  for (const wxXmlAttribute* a = node->GetAttributes(); a; a = a->GetNext())
    out.push_back(a->GetName().ToStdString() + "=" + a->GetValue().ToStdString());
  return out;
}

// Returns the first matching child's text. "<missing>" never equals an expected value, so an
// absent element fails visibly.
std::string text_of(const wxXmlNode* top, const char* name) {
  for (const wxXmlNode* n = top->GetChildren(); n; n = n->GetNext())
    if (n->GetName() == name) return n->GetNodeContent().ToStdString();
  return "<missing>";
}

TEST_F(CfgHelper, SavedDocumentFollowsTheLayout) {
  populate(*cfg_, *root_);
  // -1 lies outside the 0 to 2 range that load accepts, yet it is still written as "-1". Save
  // writes the value as it stands.
  cfg_->set_action(-1);
  // The nested cluster and its remote are not saved. The rack-a cluster is written with only its
  // two remotes.
  root_->findCluster("rack-a")->addCluster("nested")->addRemote("deep", "", "", "Master");
  ASSERT_TRUE(save());
  const std::string bytes = read(conf());
  // rfind with position 0 tests whether the bytes start with the declaration followed directly by
  // the NOX start tag.
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NOX ", 0), 0u) << bytes;
  // Compact: no indentation, no line breaks between elements.
  EXPECT_NE(bytes.find("\"Noxguard.xsd\"><RemoteList><Remote "), std::string::npos) << bytes;
  // The only line break is the one right after the XML declaration. If "?>" starts at index 36,
  // the first '\n' must be at 38.
  EXPECT_EQ(bytes.find('\n'), bytes.find("?>") + 2) << bytes;

  wxMemoryInputStream in(bytes.data(), bytes.size());
  wxXmlDocument doc;
  ASSERT_TRUE(doc.Load(in));
  const wxXmlNode* top = doc.GetRoot();
  ASSERT_EQ(top->GetName(), "NOX");
  EXPECT_EQ(attributes(top), (std::vector<std::string>{
                                 "xmlns:xsi=http://www.w3.org/2001/XMLSchema-instance",
                                 "xsi:noNamespaceSchemaLocation=Noxguard.xsd"}));
  // Expected order: RemoteList, then every event in kEvents order, then the settings. Later
  // settings are absent because they hold their defaults.
  std::vector<std::string> expected = {"RemoteList"};
  for (const auto& e : kEvents) expected.push_back(e.name);
  for (const char* s : {"Alias", "CancelIf", "ShutDelay", "EnableScript", "EnableUserRun", "Script",
                        "MaxScriptTime", "Action", "Pwd", "Lang", "ServerUDPPort"})
    expected.push_back(s);
  EXPECT_EQ(child_names(top), expected);

  // The first child is RemoteList, as the order check above requires. The compact layout puts no
  // text node before it.
  const wxXmlNode* list = top->GetChildren();
  EXPECT_EQ(child_names(list), (std::vector<std::string>{"Remote", "Cluster", "Cluster", "Remote"}));
  // The empty serv of the first remote is written as 2993, the value load would give it anyway.
  EXPECT_EQ(attributes(list->GetChildren()),
            (std::vector<std::string>{"name=10.0.0.1", "serv=2993", "model=SMART 3000", "powerby=Master"}));
  // Only remotes are written inside a cluster.
  EXPECT_EQ(child_names(list->GetChildren()->GetNext()), (std::vector<std::string>{"Remote", "Remote"}));

  // Each event element holds 1 or 0 according to the flag in effect after populate.
  for (const auto& e : kEvents)
    EXPECT_EQ(text_of(top, e.name), cfg_->is_event_accepted(e.code) ? "1" : "0") << e.name;
  EXPECT_EQ(text_of(top, "CancelIf"), "1");
  EXPECT_EQ(text_of(top, "ShutDelay"), "300");
  EXPECT_EQ(text_of(top, "MaxScriptTime"), "65536");
  EXPECT_EQ(text_of(top, "Action"), "-1");
  EXPECT_EQ(text_of(top, "Pwd"), "cAH/PXc=");
  EXPECT_EQ(text_of(top, "ServerUDPPort"), "40000");
}

// With no devices, save writes a template holding one nameless remote and one nameless cluster.
// Load skips nameless entries, so the tree stays empty, and saving again rewrites the same
// template.
TEST_F(CfgHelper, EmptyTreeWritesTheTemplateWhichLoadsAsNothing) {
  ASSERT_TRUE(save());
  const std::string bytes = read(conf());
  EXPECT_NE(bytes.find("<RemoteList>"
                       "<Remote name=\"\" serv=\"2993\" model=\"\" powerby=\"Master\"/>"
                       "<Cluster name=\"\">"
                       "<Remote name=\"\" serv=\"2993\" model=\"\" powerby=\"Master\"/>"
                       "</Cluster>"
                       "</RemoteList>"),
            std::string::npos)
      << bytes;
  fresh();
  ASSERT_TRUE(load());
  EXPECT_TRUE(root_->children.empty());
  ASSERT_TRUE(save());
  EXPECT_EQ(read(conf()), bytes);
}

TEST_F(CfgHelper, NullPointersAreRefused) {
  EXPECT_FALSE(NOXCfgHelper::save(nullptr, root_.get(), dir()));
  EXPECT_FALSE(NOXCfgHelper::save(cfg_.get(), nullptr, dir()));
  // The refused saves must not create any file in the directory.
  EXPECT_TRUE(dir_entries().empty());
  // A real file is saved first, so the refused loads fail because of the null argument and not
  // because the file is missing.
  ASSERT_TRUE(save());
  EXPECT_FALSE(NOXCfgHelper::load(nullptr, root_.get(), dir()));
  EXPECT_FALSE(NOXCfgHelper::load(cfg_.get(), nullptr, dir()));
}

// A value starting with "0" or "false" in any letter case reads as false, and one starting with
// "1" or "true" reads as true. Anything else gives the caller's default: "0yes" is false and
// "True!" is true, but " 1" (leading space), "fals" and "yes" give the default.
TEST(CfgParseBool, PrefixRules) {
  const struct {
    const char* text;
    int want;  // -1: the default
  } cases[] = {
      {"0", 0},     {"01", 0},      {"0yes", 0},  {"false", 0}, {"FALSE", 0}, {"fAlSeish", 0},
      {"1", 1},     {"10", 1},      {"true", 1},  {"TRUE", 1},  {"True!", 1}, {"yes", -1},
      {"maybe", -1}, {"", -1},      {" 1", -1},   {"fals", -1}, {"tru", -1},  {"-1", -1},
  };
  for (const auto& c : cases) {
    for (bool def : {false, true}) {
      // Each case runs once with each default, so a text that really parses gives the same answer
      // both times.
      const bool want = c.want < 0 ? def : c.want == 1;
      EXPECT_EQ(NOXCfgHelper::parse_bool(c.text, def), want) << '"' << c.text << "\" default " << def;
    }
  }
}

// A text that parse_bool cannot read gives the element's own default, whatever was set before.
// Here that is true for AcFail and CancelIf and false for EnableScript and EnableUserRun.
TEST_F(CfgHelper, BooleanElementsUseTheirOwnDefaults) {
  cfg_->set_event_accept(AcFail, false);
  ASSERT_TRUE(load_body("<AcFail>maybe</AcFail><CancelIf>yes</CancelIf>"
                        "<EnableScript>maybe</EnableScript><EnableUserRun>yes</EnableUserRun>"));
  EXPECT_TRUE(cfg_->is_event_accepted(AcFail));
  EXPECT_TRUE(cfg_->cancel_if());
  EXPECT_FALSE(cfg_->enable_script());
  EXPECT_FALSE(cfg_->enable_user_run());

  // Readable values are taken by prefix: "False" is false, and "TRUE" and "10" are true.
  ASSERT_TRUE(load_body("<CancelIf>False</CancelIf><EnableScript>TRUE</EnableScript>"
                        "<EnableUserRun>10</EnableUserRun>"));
  EXPECT_FALSE(cfg_->cancel_if());
  EXPECT_TRUE(cfg_->enable_script());
  EXPECT_TRUE(cfg_->enable_user_run());
}

// Every element must reach its own code even though the file order differs from code order.
TEST_F(CfgHelper, EachEventElementSetsItsOwnCode) {
  for (const auto& e : kEvents) {
    // Every flag is set again before each load, so a flag cleared by an earlier element cannot
    // make a later one look correct.
    for (int i = 0; i < kEventCount; ++i) accepted_events->set(i, true);
    ASSERT_TRUE(load_body(std::string("<") + e.name + ">0</" + e.name + ">"));
    for (int i = 0; i < kEventCount; ++i) EXPECT_EQ(cfg_->is_event_accepted(i), i != e.code) << e.name << " " << i;
  }
}

// Only the elements present change flags. Overload, absent from the body, keeps the true set just
// before the load.
TEST_F(CfgHelper, AbsentEventElementKeepsTheFlag) {
  cfg_->set_event_accept(Overload, true);
  ASSERT_TRUE(load_body("<AcFail>0</AcFail>"));
  EXPECT_TRUE(cfg_->is_event_accepted(Overload));
  EXPECT_FALSE(cfg_->is_event_accepted(AcFail));
}

// The first element sets a known value; the second is the case: the later one wins when it
// reads, and a value that does not read leaves the earlier one.
// <EventDelay event="NAME">SECONDS|ShutDelay</EventDelay>, one per event, the later wins.
TEST_F(CfgHelper, EventDelaysReadAsSecondsOrShutDelay) {
  // Numbers are taken after a leading space and capped at 65536, so 70000 gives 65536. "ShutDelay"
  // in any letter case means follow ShutDelay. Negative, empty or wordy values, a lowercase event
  // name or a missing event attribute leave the default: 0 for BatteryLow, following ShutDelay for
  // AcFail.
  const uint32_t kFollow = NOXConfig::kFollowShutDelay;
  struct Case {
    const char* body;
    int code;
    uint32_t want;
  };
  const Case cases[] = {
      {"<EventDelay event=\"AcFail\">30</EventDelay>", AcFail, 30},
      {"<EventDelay event=\"AcFail\"> 30</EventDelay>", AcFail, 30},
      {"<EventDelay event=\"AcFail\">0</EventDelay>", AcFail, 0},
      {"<EventDelay event=\"AcFail\">70000</EventDelay>", AcFail, 65536},
      {"<EventDelay event=\"AcFail\">shutdelay</EventDelay>", AcFail, kFollow},
      {"<EventDelay event=\"BatteryLow\">ShutDelay</EventDelay>", BatteryLow, kFollow},
      {"<EventDelay event=\"RemainTime\">90</EventDelay>", RemainTime, 90},
      {"<EventDelay event=\"Capacity\">5</EventDelay><EventDelay event=\"Capacity\">7</EventDelay>", Capacity, 7},
      // Not taken: the default stays.
      {"<EventDelay event=\"BatteryLow\">-1</EventDelay>", BatteryLow, 0},
      {"<EventDelay event=\"BatteryLow\">soon</EventDelay>", BatteryLow, 0},
      {"<EventDelay event=\"BatteryLow\"></EventDelay>", BatteryLow, 0},
      {"<EventDelay event=\"batterylow\">60</EventDelay>", BatteryLow, 0},
      {"<EventDelay>60</EventDelay>", AcFail, kFollow},
  };
  for (const auto& c : cases) {
    // Each case writes a complete file and starts from fresh(), so defaults are not carried over
    // from the case before.
    write(conf(), std::string("<NOX>") + c.body + "</NOX>");
    fresh();
    ASSERT_TRUE(load()) << c.body;
    EXPECT_EQ(cfg_->event_delay(c.code), c.want) << c.body;
  }
}

// Each body sets 45 first and then the tested text, so a remaining 45 means the text was refused.
// Up to 4294967295 is capped at 65536, while 4294967296, "-0", "-1" and a trailing space are
// refused. ServerUDPPort must lie from 1 to 65535, so 0 and 99999 are refused rather than capped.
TEST_F(CfgHelper, NumbersReadAsThirtyTwoBitUnsigned) {
  const struct {
    const char* element;
    const char* text;
    uint32_t want;
  } cases[] = {
      {"ShutDelay", "70000", 65536},     {"ShutDelay", " 30", 30},         {"ShutDelay", "-1", 45},
      {"ShutDelay", "+30", 30},          {"ShutDelay", "30 ", 45},         {"ShutDelay", "abc", 45},
      {"ShutDelay", "", 45},             {"ShutDelay", "4294967296", 45},  {"ShutDelay", "65536", 65536},
      {"MaxScriptTime", "0", 0},         {"MaxScriptTime", "65537", 65536}, {"MaxScriptTime", "x", 45},
      {"ShutDelay", "4294967295", 65536}, {"MaxScriptTime", "-0", 45},
      {"ServerUDPPort", "-1", 45},       {"ServerUDPPort", "99999", 45},   {"ServerUDPPort", "3034x", 45},
      {"ServerUDPPort", "0", 45},        {"ServerUDPPort", "65535", 65535}, {"ServerUDPPort", "1", 1},
  };
  for (const auto& c : cases) {
    const std::string e = c.element;
    ASSERT_TRUE(load_body("<" + e + ">45</" + e + "><" + e + ">" + c.text + "</" + e + ">"));
    // Chooses the getter that matches the tested element.
    const uint32_t got = e == "ShutDelay"       ? cfg_->shut_delay()
                         : e == "MaxScriptTime" ? cfg_->max_script_time()
                                                : cfg_->server_udp_port();
    EXPECT_EQ(got, c.want) << e << " \"" << c.text << '"';
  }
}

// The same range as the control channel's: anything else keeps the default.
TEST_F(CfgHelper, ActionIsZeroOneOrTwo) {
  // A leading space and a plus sign are accepted, so " +2" gives 2. Values outside 0 to 2,
  // including 4294967294, and non-numbers leave the default 1.
  const struct {
    const char* text;
    int32_t want;
  } cases[] = {{"0", 0}, {"2", 2}, {" +2", 2}, {"7", 1}, {"-1", 1}, {"4294967294", 1}, {"two", 1}, {"", 1}};
  for (const auto& c : cases) {
    ASSERT_TRUE(load_body(std::string("<Action>") + c.text + "</Action>"));
    EXPECT_EQ(cfg_->action(), c.want) << '"' << c.text << '"';
  }
}

TEST_F(CfgHelper, TextSettings) {
  const std::string hundred(100, 'a');
  // The alias is cut to its first 64 bytes, and an empty Script element gives an empty script.
  ASSERT_TRUE(load_body("<Alias>" + hundred + "</Alias><Script></Script>"));
  EXPECT_EQ(cfg_->alias(), hundred.substr(0, 64));
  EXPECT_EQ(cfg_->script(), "");

  // The later Alias wins, and CDATA text is taken literally with its brackets and ampersand.
  ASSERT_TRUE(load_body("<Alias>one</Alias><Alias>two</Alias><Script><![CDATA[run <now> & wait]]></Script>"));
  EXPECT_EQ(cfg_->alias(), "two");
  EXPECT_EQ(cfg_->script(), "run <now> & wait");
}

TEST_F(CfgHelper, PasswordRules) {
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {"<Pwd>c2VjcmV0</Pwd>", "secret"},
      {"<Pwd>YWJ=Yw</Pwd>", "ab"},     // read up to the "=" only
      {"<Pwd></Pwd>", "qolvy"},        // empty: the default stays
      {"<Pwd>\xc3\xa9t\xc3\xa9</Pwd>", "qolvy"},  // not ASCII
      {"<Pwd>!!</Pwd>", ""},           // ASCII, but nothing decodes
  };
  // An empty or non-ASCII value leaves the default, but ASCII from which nothing decodes gives an
  // empty password.
  for (const auto& c : cases) {
    ASSERT_TRUE(load_body(c.body));
    EXPECT_EQ(cfg_->pwd(), c.want) << c.body;
  }
}

TEST_F(CfgHelper, OnlyKnownLanguagesAreTaken) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"fr", "fr"}, {"en_US", "en_US"}, {"EN_us", "EN_us"}, {"de", "de"},
      {"en-us", "en-us"},       // not in the database: the default stays, which looks the same
      {"klingon", "en-us"},     {"", "en-us"},
  };
  // A known language is kept as written, so "EN_us" stays in that case.
  for (const auto& c : cases) {
    ASSERT_TRUE(load_body(std::string("<Lang>") + c.text + "</Lang>"));
    EXPECT_EQ(cfg_->lang(), c.want) << '"' << c.text << '"';
  }
  // A later unknown language does not undo an earlier known one.
  ASSERT_TRUE(load_body("<Lang>fr</Lang><Lang>klingon</Lang>"));
  EXPECT_EQ(cfg_->lang(), "fr");
}

// Remotes default to serv 2993, an empty model and Master, and powerby must match exactly. Remotes
// and clusters share one set of names, and the first use wins. A skipped cluster drops its
// members, so in "cluster named like a remote" y disappears with x. Inside a cluster, only remotes
// count.
TEST_F(CfgHelper, DeviceTreeRules) {
  const struct {
    const char* what;
    std::string list;
    std::string want;
  } cases[] = {
      {"attribute defaults", "<Remote name=\"a\"/>", "R(a,2993,,Master)"},
      {"powerby is exact", "<Remote name=\"a\" powerby=\"ls1\"/><Remote name=\"b\" powerby=\"LS2\"/>",
       "R(a,2993,,Master) R(b,2993,,LS2)"},
      {"non-ASCII model", "<Remote name=\"a\" serv=\"7\" model=\"Mod\xc3\xa8le\"/>", "R(a,7,Mod\xc3\xa8le,Master)"},
      {"nameless remotes", "<Remote/><Remote name=\"\"/><Remote name=\"a\"/>", "R(a,2993,,Master)"},
      {"duplicate names, first wins",
       "<Remote name=\"a\" serv=\"1\"/><Cluster name=\"c\"><Remote name=\"a\" serv=\"2\"/>"
       "<Remote name=\"b\" serv=\"3\"/></Cluster><Cluster name=\"d\"><Remote name=\"b\" serv=\"4\"/></Cluster>"
       "<Remote name=\"b\" serv=\"5\"/>",
       "R(a,1,,Master) C(c)[R(b,3,,Master)] C(d)[]"},
      {"names are case-sensitive", "<Remote name=\"a\"/><Remote name=\"A\"/>", "R(a,2993,,Master) R(A,2993,,Master)"},
      {"cluster named like a remote", "<Remote name=\"x\"/><Cluster name=\"x\"><Remote name=\"y\"/></Cluster>",
       "R(x,2993,,Master)"},
      {"remote named like a cluster", "<Cluster name=\"x\"/><Remote name=\"x\"/>", "C(x)[]"},
      {"remote named like its cluster", "<Cluster name=\"x\"><Remote name=\"x\"/></Cluster>", "C(x)[]"},
      {"non-ASCII cluster",
       "<Cluster name=\"caf\xc3\xa9\"><Remote name=\"a\"/></Cluster><Remote name=\"b\"/>",
       "C(caf\xc3\xa9)[R(a,2993,,Master)] R(b,2993,,Master)"},
      {"nameless clusters skipped", "<Cluster><Remote name=\"a\"/></Cluster><Cluster name=\"\"><Remote name=\"b\"/></Cluster>",
       ""},
      {"only remotes inside a cluster",
       "<Cluster name=\"c\"><Cluster name=\"n\"><Remote name=\"deep\"/></Cluster><Foo/>text<Remote name=\"a\"/></Cluster>",
       "C(c)[R(a,2993,,Master)]"},
      {"unknown list children", "<Foo name=\"f\"/><Remote name=\"a\"/>", "R(a,2993,,Master)"},
  };
  // Each case loads its own list, so duplicates are judged only within that case.
  for (const auto& c : cases) {
    ASSERT_TRUE(load_body("<RemoteList>" + c.list + "</RemoteList>")) << c.what;
    EXPECT_EQ(tree(), c.want) << c.what;
  }
}

// Every RemoteList is read into the same tree. The second list's "a" repeats a name, so only "b"
// is added.
TEST_F(CfgHelper, EveryRemoteListIsRead) {
  ASSERT_TRUE(load_body("<RemoteList><Remote name=\"a\"/></RemoteList><Alias>x</Alias>"
                        "<RemoteList><Remote name=\"a\"/><Remote name=\"b\"/></RemoteList>"));
  EXPECT_EQ(tree(), "R(a,2993,,Master) R(b,2993,,Master)");
}

// Comments, processing instructions, unknown elements and unknown attributes are skipped. The
// ShutDelay inside Extra is not top-level, and element names are case-sensitive, so only 12 is
// taken.
TEST_F(CfgHelper, UnknownElementsAndAttributesAreIgnored) {
  ASSERT_TRUE(load_body("<!-- note --><Extra><ShutDelay>9</ShutDelay></Extra><?pi x?>"
                        "<ShutDelay unit=\"s\">12</ShutDelay><shutdelay>99</shutdelay>"));
  EXPECT_EQ(cfg_->shut_delay(), 12u);
}

// Accepts a declared ISO-8859-15 encoding, a DOCTYPE, single-quoted attributes, line breaks inside
// tags, and entity and character references. The character reference followed by 0 reads as 30.
TEST_F(CfgHelper, AnyWellFormedLayoutIsAccepted) {
  write(conf(),
        "<?xml version='1.0' encoding='ISO-8859-15'?>\n"
        "<!DOCTYPE NOX>\n<NOX\n><Alias\n>plain</Alias><RemoteList><Remote name='a' model='ab&amp;c'\n/>"
        "<Remote name='b' model='\xa4'/></RemoteList><ShutDelay>&#x33;0</ShutDelay></NOX>");
  fresh();
  ASSERT_TRUE(load());
  EXPECT_EQ(cfg_->alias(), "plain");
  EXPECT_EQ(tree(), "R(a,2993,ab&c,Master) R(b,2993,\xe2\x82\xac,Master)");  // Latin-9 0xA4 is the euro sign
  EXPECT_EQ(cfg_->shut_delay(), 30u);
}

// Texts are UTF-8 whatever the process locale; a service usually runs under "C".
class ScopedLocale {
 public:
  // setlocale(LC_ALL, nullptr) only queries the locale, and the name is copied into a string. ok_
  // is false when the requested locale is not available, in which case setlocale leaves the
  // current locale unchanged.
  explicit ScopedLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) { ok_ = std::setlocale(LC_ALL, name); }
  // Puts back the locale that was in effect on construction.
  ~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

const char kZurich[] = "Z\xc3\xbcrich";  // UTF-8
const char kScript[] = "/opt/scripts/arr\xc3\xaat.sh";

// Locales that are not available are skipped. In each one, the raw UTF-8 bytes must appear
// unescaped in the saved file and load back unchanged, in the settings and in the tree.
TEST_F(CfgHelper, NonAsciiTextsRoundTripWhateverTheLocale) {
  for (const char* locale : {"C", "C.UTF-8"}) {
    ScopedLocale scoped(locale);
    if (!scoped.ok()) continue;
    fresh();
    cfg_->set_alias(kZurich);
    cfg_->set_script(kScript);
    auto c = root_->addCluster(std::string("rack-") + kZurich);
    c->addRemote("ups-caf\xc3\xa9", "", "Mod\xc3\xa8le", "LS1");
    ASSERT_TRUE(save()) << locale;
    const std::string bytes = read(conf());
    EXPECT_NE(bytes.find(std::string("<Alias>") + kZurich + "</Alias>"), std::string::npos) << locale;
    EXPECT_NE(bytes.find(std::string("<Script>") + kScript + "</Script>"), std::string::npos) << locale;
    fresh();
    ASSERT_TRUE(load()) << locale;
    EXPECT_EQ(cfg_->alias(), kZurich) << locale;
    EXPECT_EQ(cfg_->script(), kScript) << locale;
    EXPECT_EQ(tree(), std::string("C(rack-") + kZurich + ")[R(ups-caf\xc3\xa9,2993,Mod\xc3\xa8le,LS1)]") << locale;
  }
}

}  // namespace

// Option words are recognised by length and letters at fixed positions, not
// as whole words; each row gives words and every field they must leave set.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "core/options.h"

namespace {

using core::Settings;

// Every field that differs from the defaults, so a failure names what is off.
std::string describe(const Settings& o) {
  const Settings d;
  std::ostringstream s;
#define TROV_FIELD(f) \
  if (o.f != d.f) s << #f "=" << o.f << ' ';
  TROV_FIELD(mode.rename) TROV_FIELD(mode.move) TROV_FIELD(mode.inplace) TROV_FIELD(mode.scan) TROV_FIELD(walking.scan_new)
  TROV_FIELD(walking.scan_dirs) TROV_FIELD(mode.list) TROV_FIELD(walking.list_dirs) TROV_FIELD(mode.audit) TROV_FIELD(audits.audit1)
  TROV_FIELD(audits.audit2) TROV_FIELD(audits.audit3) TROV_FIELD(audits.audit4) TROV_FIELD(audits.audit5) TROV_FIELD(mode.mess_export)
  TROV_FIELD(reports.mess_full_names) TROV_FIELD(mode.banner_only) TROV_FIELD(mode.show_help) TROV_FIELD(mode.move_to_temp) TROV_FIELD(walking.deep)
  TROV_FIELD(mode.dirs) TROV_FIELD(logging.changes) TROV_FIELD(logging.changes_reverse) TROV_FIELD(logging.changes_all)
  TROV_FIELD(logging.quiet) TROV_FIELD(logging.log_msgs) TROV_FIELD(names.sep) TROV_FIELD(names.sep_char) TROV_FIELD(names.nosep)
  TROV_FIELD(reports.nodb) TROV_FIELD(names.force63) TROV_FIELD(names.force_xbox) TROV_FIELD(config_section) TROV_FIELD(mode.undo)
  TROV_FIELD(mode.undo_preview) TROV_FIELD(mode.preview) TROV_FIELD(dat_file)
#undef TROV_FIELD
  return s.str();
}

struct OptionCase {
  std::vector<std::string> words;
  bool accepted;
  std::function<void(Settings&)> expect;  // applied to the defaults
  std::vector<std::string> messages;
};

Settings parse(const std::vector<std::string>& words, bool* accepted,
                 std::vector<std::string>* messages) {
  std::vector<const char*> argv = {"TrovCoCo"};
  for (const auto& w : words) argv.push_back(w.c_str());
  Settings o;
  *accepted = core::parse_options(static_cast<int>(argv.size()), argv.data(), &o, messages);
  return o;
}

// The blank lines on both sides are part of the one message, so the whole text has to match.
const std::string kUnknown(const std::string& w) { return "\n\nOption '" + w + "' is unknown\n\n"; }

TEST(ParseOptions, RecognitionTable) {
  const std::vector<OptionCase> cases = {
      {{"logmsgs"}, true, [](Settings& o) { o.logging.log_msgs = true; }, {}},
      {{"version"}, true, [](Settings& o) { o.mode.banner_only = true; }, {}},
      {{"list"}, true, [](Settings& o) { o.mode.list = true; }, {}},
      {{"listd"}, true, [](Settings& o) { o.mode.list = o.walking.list_dirs = true; }, {}},
      {{"lists"}, false, [](Settings& o) { o.mode.list = true; }, {kUnknown("lists")}},
      {{"rename"}, true, [](Settings& o) { o.mode.rename = true; }, {}},
      {{"RENAME"}, true, [](Settings& o) { o.mode.rename = true; }, {}},
      {{"ren"}, true, [](Settings& o) { o.mode.rename = true; }, {}},
      {{"renamed"}, false, [](Settings&) {}, {kUnknown("renamed")}},
      {{"changes", "rename"}, true, [](Settings& o) { o.logging.changes = o.mode.rename = true; }, {}},
      {{"dirs"}, true, [](Settings& o) { o.mode.dirs = true; }, {}},
      {{"deep"}, true, [](Settings& o) { o.walking.deep = true; }, {}},
      {{"scan"}, true, [](Settings& o) { o.mode.scan = true; }, {}},
      {{"scand"}, true, [](Settings& o) { o.mode.scan = o.walking.scan_dirs = true; }, {}},
      {{"scannew"}, true, [](Settings& o) { o.mode.scan = o.walking.scan_new = true; }, {}},
      {{"scannewd"}, true, [](Settings& o) { o.mode.scan = o.walking.scan_new = o.walking.scan_dirs = true; }, {}},
      {{"q"}, true, [](Settings& o) { o.logging.quiet = true; }, {}},
      {{"QUIT"}, true, [](Settings& o) { o.logging.quiet = true; }, {}},
      {{"audit"}, true, [](Settings& o) { o.mode.audit = o.audits.audit1 = true; }, {}},
      {{"audit3"}, true, [](Settings& o) { o.mode.audit = o.audits.audit3 = true; }, {}},
      {{"audit9"}, true, [](Settings& o) { o.mode.audit = true; }, {}},
      {{"audit1", "audit4"}, true, [](Settings& o) { o.mode.audit = o.audits.audit1 = o.audits.audit4 = true; }, {}},
      {{"nodb"}, true, [](Settings& o) { o.reports.nodb = true; }, {}},
      {{"sep_"}, true, [](Settings& o) { o.names.sep = true; o.names.sep_char = '_'; }, {}},
      // The 4th letter N also fits the scan test.
      {{"sepn"}, true, [](Settings& o) { o.names.sep = true; o.names.sep_char = 'n'; o.mode.scan = true; }, {}},
      {{"force63", "forcexbox"}, true, [](Settings& o) { o.names.force_xbox = true; }, {}},
      {{"forcexbox", "force63"}, true, [](Settings& o) { o.names.force63 = true; }, {}},
      {{"nosep"}, true, [](Settings& o) { o.names.sep = o.names.nosep = true; }, {}},
      {{"changes-"}, true, [](Settings& o) { o.logging.changes = o.logging.changes_reverse = true; }, {}},
      {{"changesnew"}, true, [](Settings& o) { o.logging.changes = true; o.logging.changes_all = false; }, {}},
      {{"changesnew-"}, true,
       [](Settings& o) { o.logging.changes = o.logging.changes_reverse = true; o.logging.changes_all = false; }, {}},
      {{"convert"}, false, [](Settings&) {},
       {"Cannot convert this system to other formats\n", kUnknown("convert")}},
      {{"move"}, true, [](Settings& o) { o.mode.move = o.mode.rename = true; }, {}},
      {{"rename", "moveit"}, true,
       [](Settings& o) { o.mode.move = o.mode.move_to_temp = o.mode.scan = o.walking.scan_dirs = true; }, {}},
      {{"messlists"}, true, [](Settings& o) { o.mode.mess_export = 1; }, {}},
      {{"messcrcfull"}, true, [](Settings& o) { o.mode.mess_export = 1; o.reports.mess_full_names = true; }, {}},
      {{"inplace"}, true, [](Settings& o) { o.mode.rename = o.mode.inplace = true; }, {}},
      // The section name is consumed and never examined as an option.
      {{"config", "list", "scan"}, true, [](Settings& o) { o.config_section = "[list]"; o.mode.scan = true; }, {}},
      {{"config", "Foo"}, true, [](Settings& o) { o.config_section = "[Foo]"; }, {}},
      {{"config"}, false, [](Settings&) {}, {kUnknown("config")}},
      {{"config", ""}, false, [](Settings&) {}, {kUnknown("config")}},
      {{"config", std::string(125, 'x')}, true,
       [](Settings& o) { o.config_section = "[" + std::string(125, 'x') + "]"; }, {}},
      {{"config", std::string(126, 'x')}, false, [](Settings&) {}, {kUnknown("config")}},
      // "dat FILE" takes its file as config takes its section: the next
      // word is never examined as an option, and without one dat is refused.
      {{"dat", "list", "scan"}, true, [](Settings& o) { o.dat_file = "list"; o.mode.scan = true; }, {}},
      {{"DAT", "coco_cart.xml", "list"}, true, [](Settings& o) { o.dat_file = "coco_cart.xml"; o.mode.list = true; }, {}},
      {{"dat"}, false, [](Settings&) {}, {kUnknown("dat")}},
      {{"dat", ""}, false, [](Settings&) {}, {kUnknown("dat")}},
      {{"list", "dat"}, false, [](Settings& o) { o.mode.list = true; }, {kUnknown("dat")}},
      {{"data"}, false, [](Settings&) {}, {kUnknown("data")}},
      {{"da"}, false, [](Settings&) {}, {kUnknown("da")}},
      {{"dot", "x"}, false, [](Settings&) {}, {kUnknown("dot")}},
      // The two dashed words are matched whole and exactly; nothing else
      // starts with a dash, so no other word changes meaning.
      {{"--help"}, true, [](Settings& o) { o.mode.show_help = true; }, {}},
      {{"--version"}, true, [](Settings& o) { o.mode.banner_only = true; }, {}},
      {{"--help", "list"}, true, [](Settings& o) { o.mode.show_help = o.mode.list = true; }, {}},
      {{"--HELP"}, false, [](Settings&) {}, {kUnknown("--HELP")}},
      {{"-help"}, false, [](Settings&) {}, {kUnknown("-help")}},
      {{"--versions"}, false, [](Settings&) {}, {kUnknown("--versions")}},
      // help and -h are matched whole too: no nearby word turns into them.
      {{"help"}, true, [](Settings& o) { o.mode.show_help = true; }, {}},
      {{"HeLp"}, true, [](Settings& o) { o.mode.show_help = true; }, {}},
      {{"-h"}, true, [](Settings& o) { o.mode.show_help = true; }, {}},
      {{"-H"}, false, [](Settings&) {}, {kUnknown("-H")}},
      {{"helo"}, false, [](Settings&) {}, {kUnknown("helo")}},
      {{"helps"}, false, [](Settings&) {}, {kUnknown("helps")}},
      {{"hlp"}, false, [](Settings&) {}, {kUnknown("hlp")}},
      // Mistyped words that still select a mode (the manual warns of these).
      {{"mode"}, true, [](Settings& o) { o.mode.move = o.mode.rename = true; }, {}},
      {{"rant"}, true, [](Settings& o) { o.mode.rename = true; }, {}},
      // Parsing stops at the first refused word; what came before stays set.
      {{"quiet", "bogus", "list"}, false, [](Settings& o) { o.logging.quiet = true; }, {kUnknown("bogus")}},
      // Conflicting pairs are accepted here and marked for the driver.
      {{"sep_", "nosep"}, true,
       [](Settings& o) { o.names.sep = o.names.nosep = true; o.names.sep_char = '_'; o.mode.mess_export = 2; }, {}},
      {{"dirs", "inplace"}, true,
       [](Settings& o) { o.mode.dirs = o.mode.rename = o.mode.inplace = true; o.mode.mess_export = 2; }, {}},
      {{"move", "inplace"}, true,
       [](Settings& o) { o.mode.move = o.mode.rename = o.mode.inplace = true; o.mode.mess_export = 2; }, {}},
      // No other test fits a four-letter word beginning with U.
      {{"undo"}, true, [](Settings& o) { o.mode.undo = true; }, {}},
      {{"UnDo"}, true, [](Settings& o) { o.mode.undo = true; }, {}},
      {{"undos"}, false, [](Settings&) {}, {kUnknown("undos")}},
      // With list the undo only says what it would do; list is no mode then.
      {{"undo", "list"}, true, [](Settings& o) { o.mode.undo = o.mode.undo_preview = true; }, {}},
      {{"list", "undo"}, true, [](Settings& o) { o.mode.undo = o.mode.undo_preview = true; }, {}},
      {{"undo", "listd"}, true, [](Settings& o) { o.mode.undo = o.mode.list = o.walking.list_dirs = true; }, {}},
      // Seven letters, P first and W last: no other test fits such a word.
      {{"preview"}, true, [](Settings& o) { o.mode.preview = true; }, {}},
      {{"PreView", "rename"}, true, [](Settings& o) { o.mode.preview = o.mode.rename = true; }, {}},
      {{"moveit", "preview"}, true,
       [](Settings& o) { o.mode.preview = o.mode.move = o.mode.move_to_temp = o.mode.scan = o.walking.scan_dirs = true; }, {}},
      {{"previews"}, false, [](Settings&) {}, {kUnknown("previews")}},
      // Beside a mode that moves nothing it would not preview that mode.
      {{"list", "preview"}, true, [](Settings& o) { o.mode.list = o.mode.preview = true; o.mode.mess_export = 2; }, {}},
      {{"preview", "undo"}, true, [](Settings& o) { o.mode.undo = o.mode.preview = true; o.mode.mess_export = 2; }, {}},
  };
  for (const OptionCase& c : cases) {
    std::string label;
    for (const auto& w : c.words) label += "'" + w + "' ";
    bool accepted = false;
    std::vector<std::string> messages;
    Settings got = parse(c.words, &accepted, &messages);
    Settings want;
    c.expect(want);
    EXPECT_EQ(accepted, c.accepted) << label;
    EXPECT_EQ(describe(got), describe(want)) << label;
    EXPECT_EQ(messages, c.messages) << label;
  }
}

TEST(CountModes, ConflictsAndImpliedRenameCountAsSeveral) {
  struct Row {
    std::vector<std::string> words;
    int modes;
  };
  const std::vector<Row> rows = {
      {{}, 0},
      {{"quiet", "changes"}, 0},
      {{"list"}, 1},
      {{"version"}, 1},
      {{"audit1", "audit2"}, 1},
      {{"list", "rename"}, 2},
      {{"scan", "move"}, 2},
      {{"list", "inplace"}, 2},
      {{"rename", "sepn"}, 2},
      {{"sep_", "nosep"}, 2},  // no mode at all, but a conflict
      {{"dirs", "inplace"}, 3},
      {{"moveit"}, 1},
      {{"undo"}, 1},
      {{"undo", "list"}, 1},
      {{"undo", "listd"}, 2},
      {{"undo", "rename"}, 2},
      {{"preview"}, 0},
      {{"preview", "inplace"}, 1},
      {{"scan", "preview"}, 3},  // a mode and a conflict, as dirs with inplace
  };
  for (const Row& r : rows) {
    bool accepted = false;
    std::vector<std::string> messages;
    Settings o = parse(r.words, &accepted, &messages);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(core::count_modes(o), r.modes) << r.words.size() << " words, first: "
                                            << (r.words.empty() ? "" : r.words[0]);
  }
}

}  // namespace

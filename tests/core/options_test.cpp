// Option words are recognised by length and letters at fixed positions, not
// as whole words; each row gives words and every field they must leave set.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "core/options.h"

namespace {

using core::RunOptions;

// Every field that differs from the defaults, so a failure names what is off.
std::string describe(const RunOptions& o) {
  const RunOptions d;
  std::ostringstream s;
#define TROV_FIELD(f) \
  if (o.f != d.f) s << #f "=" << o.f << ' ';
  TROV_FIELD(rename) TROV_FIELD(move) TROV_FIELD(inplace) TROV_FIELD(scan) TROV_FIELD(scan_new)
  TROV_FIELD(scan_dirs) TROV_FIELD(list) TROV_FIELD(list_dirs) TROV_FIELD(audit) TROV_FIELD(audit1)
  TROV_FIELD(audit2) TROV_FIELD(audit3) TROV_FIELD(audit4) TROV_FIELD(audit5) TROV_FIELD(mess_export)
  TROV_FIELD(mess_full_names) TROV_FIELD(banner_only) TROV_FIELD(show_help) TROV_FIELD(move_to_temp) TROV_FIELD(deep)
  TROV_FIELD(dirs) TROV_FIELD(changes) TROV_FIELD(changes_reverse) TROV_FIELD(changes_all)
  TROV_FIELD(quiet) TROV_FIELD(log_msgs) TROV_FIELD(sep) TROV_FIELD(sep_char) TROV_FIELD(nosep)
  TROV_FIELD(nodb) TROV_FIELD(force63) TROV_FIELD(force_xbox) TROV_FIELD(config_section) TROV_FIELD(undo)
  TROV_FIELD(undo_preview) TROV_FIELD(preview) TROV_FIELD(dat_file)
#undef TROV_FIELD
  return s.str();
}

struct OptionCase {
  std::vector<std::string> words;
  bool accepted;
  std::function<void(RunOptions&)> expect;  // applied to the defaults
  std::vector<std::string> messages;
};

RunOptions parse(const std::vector<std::string>& words, bool* accepted,
                 std::vector<std::string>* messages) {
  std::vector<const char*> argv = {"TrovCoCo"};
  for (const auto& w : words) argv.push_back(w.c_str());
  RunOptions o;
  *accepted = core::parse_options(static_cast<int>(argv.size()), argv.data(), &o, messages);
  return o;
}

const std::string kUnknown(const std::string& w) { return "\n\nOption '" + w + "' is unknown\n\n"; }

TEST(ParseOptions, RecognitionTable) {
  const std::vector<OptionCase> cases = {
      {{"logmsgs"}, true, [](RunOptions& o) { o.log_msgs = true; }, {}},
      {{"version"}, true, [](RunOptions& o) { o.banner_only = true; }, {}},
      {{"list"}, true, [](RunOptions& o) { o.list = true; }, {}},
      {{"listd"}, true, [](RunOptions& o) { o.list = o.list_dirs = true; }, {}},
      {{"lists"}, false, [](RunOptions& o) { o.list = true; }, {kUnknown("lists")}},
      {{"rename"}, true, [](RunOptions& o) { o.rename = true; }, {}},
      {{"RENAME"}, true, [](RunOptions& o) { o.rename = true; }, {}},
      {{"ren"}, true, [](RunOptions& o) { o.rename = true; }, {}},
      {{"renamed"}, false, [](RunOptions&) {}, {kUnknown("renamed")}},
      {{"changes", "rename"}, true, [](RunOptions& o) { o.changes = o.rename = true; }, {}},
      {{"dirs"}, true, [](RunOptions& o) { o.dirs = true; }, {}},
      {{"deep"}, true, [](RunOptions& o) { o.deep = true; }, {}},
      {{"scan"}, true, [](RunOptions& o) { o.scan = true; }, {}},
      {{"scand"}, true, [](RunOptions& o) { o.scan = o.scan_dirs = true; }, {}},
      {{"scannew"}, true, [](RunOptions& o) { o.scan = o.scan_new = true; }, {}},
      {{"scannewd"}, true, [](RunOptions& o) { o.scan = o.scan_new = o.scan_dirs = true; }, {}},
      {{"q"}, true, [](RunOptions& o) { o.quiet = true; }, {}},
      {{"QUIT"}, true, [](RunOptions& o) { o.quiet = true; }, {}},
      {{"audit"}, true, [](RunOptions& o) { o.audit = o.audit1 = true; }, {}},
      {{"audit3"}, true, [](RunOptions& o) { o.audit = o.audit3 = true; }, {}},
      {{"audit9"}, true, [](RunOptions& o) { o.audit = true; }, {}},
      {{"audit1", "audit4"}, true, [](RunOptions& o) { o.audit = o.audit1 = o.audit4 = true; }, {}},
      {{"nodb"}, true, [](RunOptions& o) { o.nodb = true; }, {}},
      {{"sep_"}, true, [](RunOptions& o) { o.sep = true; o.sep_char = '_'; }, {}},
      // The 4th letter N also fits the scan test.
      {{"sepn"}, true, [](RunOptions& o) { o.sep = true; o.sep_char = 'n'; o.scan = true; }, {}},
      {{"force63", "forcexbox"}, true, [](RunOptions& o) { o.force_xbox = true; }, {}},
      {{"forcexbox", "force63"}, true, [](RunOptions& o) { o.force63 = true; }, {}},
      {{"nosep"}, true, [](RunOptions& o) { o.sep = o.nosep = true; }, {}},
      {{"changes-"}, true, [](RunOptions& o) { o.changes = o.changes_reverse = true; }, {}},
      {{"changesnew"}, true, [](RunOptions& o) { o.changes = true; o.changes_all = false; }, {}},
      {{"changesnew-"}, true,
       [](RunOptions& o) { o.changes = o.changes_reverse = true; o.changes_all = false; }, {}},
      {{"convert"}, false, [](RunOptions&) {},
       {"Cannot convert this system to other formats\n", kUnknown("convert")}},
      {{"move"}, true, [](RunOptions& o) { o.move = o.rename = true; }, {}},
      {{"rename", "moveit"}, true,
       [](RunOptions& o) { o.move = o.move_to_temp = o.scan = o.scan_dirs = true; }, {}},
      {{"messlists"}, true, [](RunOptions& o) { o.mess_export = 1; }, {}},
      {{"messcrcfull"}, true, [](RunOptions& o) { o.mess_export = 1; o.mess_full_names = true; }, {}},
      {{"inplace"}, true, [](RunOptions& o) { o.rename = o.inplace = true; }, {}},
      // The section name is consumed and never examined as an option.
      {{"config", "list", "scan"}, true, [](RunOptions& o) { o.config_section = "[list]"; o.scan = true; }, {}},
      {{"config", "Foo"}, true, [](RunOptions& o) { o.config_section = "[Foo]"; }, {}},
      {{"config"}, false, [](RunOptions&) {}, {kUnknown("config")}},
      {{"config", ""}, false, [](RunOptions&) {}, {kUnknown("config")}},
      {{"config", std::string(125, 'x')}, true,
       [](RunOptions& o) { o.config_section = "[" + std::string(125, 'x') + "]"; }, {}},
      {{"config", std::string(126, 'x')}, false, [](RunOptions&) {}, {kUnknown("config")}},
      // "dat FILE" takes its file as config takes its section: the next
      // word is never examined as an option, and without one dat is refused.
      {{"dat", "list", "scan"}, true, [](RunOptions& o) { o.dat_file = "list"; o.scan = true; }, {}},
      {{"DAT", "coco_cart.xml", "list"}, true, [](RunOptions& o) { o.dat_file = "coco_cart.xml"; o.list = true; }, {}},
      {{"dat"}, false, [](RunOptions&) {}, {kUnknown("dat")}},
      {{"dat", ""}, false, [](RunOptions&) {}, {kUnknown("dat")}},
      {{"list", "dat"}, false, [](RunOptions& o) { o.list = true; }, {kUnknown("dat")}},
      {{"data"}, false, [](RunOptions&) {}, {kUnknown("data")}},
      {{"da"}, false, [](RunOptions&) {}, {kUnknown("da")}},
      {{"dot", "x"}, false, [](RunOptions&) {}, {kUnknown("dot")}},
      // The two dashed words are matched whole and exactly; nothing else
      // starts with a dash, so no other word changes meaning.
      {{"--help"}, true, [](RunOptions& o) { o.show_help = true; }, {}},
      {{"--version"}, true, [](RunOptions& o) { o.banner_only = true; }, {}},
      {{"--help", "list"}, true, [](RunOptions& o) { o.show_help = o.list = true; }, {}},
      {{"--HELP"}, false, [](RunOptions&) {}, {kUnknown("--HELP")}},
      {{"-help"}, false, [](RunOptions&) {}, {kUnknown("-help")}},
      {{"--versions"}, false, [](RunOptions&) {}, {kUnknown("--versions")}},
      // help and -h are matched whole too: no nearby word turns into them.
      {{"help"}, true, [](RunOptions& o) { o.show_help = true; }, {}},
      {{"HeLp"}, true, [](RunOptions& o) { o.show_help = true; }, {}},
      {{"-h"}, true, [](RunOptions& o) { o.show_help = true; }, {}},
      {{"-H"}, false, [](RunOptions&) {}, {kUnknown("-H")}},
      {{"helo"}, false, [](RunOptions&) {}, {kUnknown("helo")}},
      {{"helps"}, false, [](RunOptions&) {}, {kUnknown("helps")}},
      {{"hlp"}, false, [](RunOptions&) {}, {kUnknown("hlp")}},
      // Mistyped words that still select a mode (the manual warns of these).
      {{"mode"}, true, [](RunOptions& o) { o.move = o.rename = true; }, {}},
      {{"rant"}, true, [](RunOptions& o) { o.rename = true; }, {}},
      // Parsing stops at the first refused word; what came before stays set.
      {{"quiet", "bogus", "list"}, false, [](RunOptions& o) { o.quiet = true; }, {kUnknown("bogus")}},
      // Conflicting pairs are accepted here and marked for the driver.
      {{"sep_", "nosep"}, true,
       [](RunOptions& o) { o.sep = o.nosep = true; o.sep_char = '_'; o.mess_export = 2; }, {}},
      {{"dirs", "inplace"}, true,
       [](RunOptions& o) { o.dirs = o.rename = o.inplace = true; o.mess_export = 2; }, {}},
      {{"move", "inplace"}, true,
       [](RunOptions& o) { o.move = o.rename = o.inplace = true; o.mess_export = 2; }, {}},
      // No other test fits a four-letter word beginning with U.
      {{"undo"}, true, [](RunOptions& o) { o.undo = true; }, {}},
      {{"UnDo"}, true, [](RunOptions& o) { o.undo = true; }, {}},
      {{"undos"}, false, [](RunOptions&) {}, {kUnknown("undos")}},
      // With list the undo only says what it would do; list is no mode then.
      {{"undo", "list"}, true, [](RunOptions& o) { o.undo = o.undo_preview = true; }, {}},
      {{"list", "undo"}, true, [](RunOptions& o) { o.undo = o.undo_preview = true; }, {}},
      {{"undo", "listd"}, true, [](RunOptions& o) { o.undo = o.list = o.list_dirs = true; }, {}},
      // Seven letters, P first and W last: no other test fits such a word.
      {{"preview"}, true, [](RunOptions& o) { o.preview = true; }, {}},
      {{"PreView", "rename"}, true, [](RunOptions& o) { o.preview = o.rename = true; }, {}},
      {{"moveit", "preview"}, true,
       [](RunOptions& o) { o.preview = o.move = o.move_to_temp = o.scan = o.scan_dirs = true; }, {}},
      {{"previews"}, false, [](RunOptions&) {}, {kUnknown("previews")}},
      // Beside a mode that moves nothing it would not preview that mode.
      {{"list", "preview"}, true, [](RunOptions& o) { o.list = o.preview = true; o.mess_export = 2; }, {}},
      {{"preview", "undo"}, true, [](RunOptions& o) { o.undo = o.preview = true; o.mess_export = 2; }, {}},
  };
  for (const OptionCase& c : cases) {
    std::string label;
    for (const auto& w : c.words) label += "'" + w + "' ";
    bool accepted = false;
    std::vector<std::string> messages;
    RunOptions got = parse(c.words, &accepted, &messages);
    RunOptions want;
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
    RunOptions o = parse(r.words, &accepted, &messages);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(core::count_modes(o), r.modes) << r.words.size() << " words, first: "
                                            << (r.words.empty() ? "" : r.words[0]);
  }
}

}  // namespace

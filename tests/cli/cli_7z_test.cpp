// What 7z archives do, through the real binary, with archives made by
// 7-Zip at test time: a folder of 7z archives (one image, several, none,
// solid, LZMA2, PPMd, BCJ, BCJ2, Deflate, stored, a name outside ASCII)
// gives in every mode what the same images in ZIP archives give, apart from
// the extension; undo takes a rename of them back. Damaged,
// password-protected and hostile archives give one report each, rename
// nothing, and the walk goes on. What every archive kind does alike is in
// cli_archive_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "sevenz_tool.h"
#include "test_support.h"
#include "zip_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::Files;
using testsupport::has;
using testsupport::Sandbox;

const char kCorrupt[] = "The 7z file seems to be corrupt, please check it";
const char kLocked[] = "The 7z file is password-protected, please recompress it without a password";

Bytes known_image(int row, uint32_t size = 8192) {
  return testsupport::make_image(size, testsupport::known_crc(row), 31u + row);
}

Bytes pack_zip(const Files& files) {
  testsupport::ZipLayout layout;
  for (const auto& [name, data] : files) {
    testsupport::ZipMember m;
    m.name = name;
    m.data = data;
    layout.members.push_back(m);
  }
  return testsupport::build_zip(layout);
}

// A number of a 7z header in its long form: 0xFF, then eight bytes.
void sz_number(Bytes* out, uint64_t v) {
  out->push_back(0xFF);
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 7z archive of empty files written here byte by byte, with its header
// in the clear: more members than 7-Zip would be asked to pack in a test.
Bytes empty_files_7z(const std::vector<std::string>& names) {
  Bytes h = {0x01, 0x05};  // header, files
  sz_number(&h, names.size());
  Bytes streams((names.size() + 7) / 8, 0xFF);
  for (uint8_t kind : {0x0E, 0x0F}) {  // every member without a stream, and a file
    h.push_back(kind);
    sz_number(&h, streams.size());
    h.insert(h.end(), streams.begin(), streams.end());
  }
  Bytes utf16 = {0x00};  // names, inline
  for (const std::string& n : names) {
    for (char c : n) utf16.insert(utf16.end(), {static_cast<uint8_t>(c), 0});
    utf16.insert(utf16.end(), {0, 0});
  }
  h.push_back(0x11);
  sz_number(&h, utf16.size());
  h.insert(h.end(), utf16.begin(), utf16.end());
  h.insert(h.end(), {0x00, 0x00});  // end of files, end of header

  Bytes start(8, 0);  // the header right after the start header
  for (int i = 0; i < 8; ++i) start.push_back(static_cast<uint8_t>(uint64_t{h.size()} >> (8 * i)));
  testsupport::put_le32(&start, testsupport::crc32_of(h));
  Bytes out = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
  testsupport::put_le32(&out, testsupport::crc32_of(start));
  out.insert(out.end(), start.begin(), start.end());
  out.insert(out.end(), h.begin(), h.end());
  return out;
}

struct Archive {
  const char* base;  // the archive's name without its extension
  Files files;
  std::vector<std::string> switches;  // 7-Zip's, for the 7z form
};

// One archive of each kind a collector meets.
std::vector<Archive> collection() {
  const Bytes unknown = testsupport::make_image(4096, 0x00c0ffee, 9);
  return {
      {"one", {{"Game.rom", known_image(0)}}, {}},
      {"two", {{"a.rom", known_image(1)}, {"b.rom", known_image(2, 16384)}}, {}},
      {"none", {{"readme.txt", Bytes(3000, 'r')}}, {}},
      {"solid", {{"c.rom", known_image(3)}, {"d.ccc", known_image(4)}, {"e.rom", unknown}}, {"-ms=on", "-mx=9"}},
      {"lzma2", {{"f.rom", known_image(5, 32768)}}, {"-m0=LZMA2", "-mx=9"}},
      {"ppmd", {{"g.rom", known_image(6)}}, {"-m0=PPMd"}},
      {"bcj", {{"h.ccc", known_image(7, 4096)}}, {"-mf=BCJ", "-m0=LZMA"}},
      {"bcj2", {{"i.rom", known_image(8)}}, {"-mf=BCJ2"}},
      {"deflate", {{"j.rom", known_image(9)}}, {"-m0=Deflate"}},
      {"stored", {{"k.rom", known_image(10, 2048)}}, {"-m0=Copy"}},
      {"emu", {{"l.rom", known_image(11)}, {"emu.exe", Bytes(5000, 'x')}}, {}},
      {"unknown", {{"m.rom", unknown}}, {}},
      {"empty", {{"n.rom", known_image(12)}, {"blank.rom", {}}}, {}},  // 7-Zip stores blank.rom first
      // A name outside ASCII, which the C locale the runs have could not hold.
      {"accents", {{"P\xC3\xB6l\xC3\xA9.rom", known_image(13)}}, {}},
  };
}

// Every file of a tree by its path, as the name of the archive or text
// whose bytes it holds. Texts are compared with ".zip" written ".7z", the
// sandbox's own folder as ROOT, and the journal's time stamps and what
// identifies each file moved (its size, its folder's and its own identity)
// left out: two archives of one image differ in all of those.
using Tree = std::map<std::string, std::string>;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

std::string as_7z(const std::string& text, const Sandbox& box) {
  std::string out;
  size_t start = 0;
  std::string t = text;
  std::string slashed = testsupport::native(box.root());  // and the journal's form of it
  for (char& c : slashed) c = c == '\\' ? '/' : c;
  for (const std::string& root : {testsupport::native(box.root()), box.root(), slashed}) t = replace_all(t, root, "ROOT");
  t = replace_all(t, ".zip", ".7z");
  while (start < t.size()) {
    size_t end = t.find('\n', start);
    end = end == std::string::npos ? t.size() : end + 1;
    std::string line = t.substr(start, end - start);
    if (line.compare(0, 5, "move ") == 0) {
      // move R S FROM TO, then the identity fields.
      size_t cut = 0;
      for (int field = 0; field < 5 && cut != std::string::npos; ++field) cut = line.find(' ', cut + 1);
      if (cut != std::string::npos) line = line.substr(0, cut) + "\n";
    }
    if (line.compare(0, 4, "run ") != 0 && line.compare(0, 6, "where ") != 0) out += line;
    start = end;
  }
  return out;
}

Tree tree_of(const std::string& root, const std::map<Bytes, std::string>& archives, const Sandbox& box) {
  Tree t;
  for (const auto& [path, bytes] : testsupport::snapshot_tree(root)) {
    const auto it = archives.find(bytes);
    t[as_7z(path, box)] = it != archives.end() ? it->second : as_7z(std::string(bytes.begin(), bytes.end()), box);
  }
  return t;
}

struct Outcome {
  std::string out;
  Tree work;
  Tree temp;
};

// The collection as ZIP (`seven` false) or 7z archives, run with `args`.
Outcome run_collection(bool seven, const std::vector<std::string>& args, Sandbox* box) {
  std::map<Bytes, std::string> archives;
  for (const Archive& a : collection()) {
    const Bytes bytes = seven ? testsupport::make_7z(a.files, a.switches) : pack_zip(a.files);
    const std::string name = std::string(a.base) + (seven ? ".7z" : ".zip");
    testsupport::write_file(box->work(name), bytes);
    archives[bytes] = as_7z(name, *box);
  }
  testsupport::make_dirs(box->home_dir() + "/temp");
  Outcome o;
  o.out = as_7z(box->run(args).out, *box);
  o.work = tree_of(box->work_dir(), archives, *box);
  o.temp = tree_of(box->home_dir() + "/temp", archives, *box);
  return o;
}

TEST(Cli7z, EveryModeGivesWhatTheSameImagesInZipArchivesGive) {
  const std::vector<std::vector<std::string>> modes = {{"list", "nodb"}, {"scan"},  {"scannew"}, {"rename"},
                                                       {"inplace"},      {"move"}, {"moveit"}};
  for (const auto& args : modes) {
    SCOPED_TRACE(args[0]);
    Sandbox zip_box;
    Sandbox seven_box;
    const Outcome zip = run_collection(false, args, &zip_box);
    const Outcome seven = run_collection(true, args, &seven_box);
    EXPECT_EQ(seven.out, zip.out);
    EXPECT_EQ(seven.work, zip.work);
    EXPECT_EQ(seven.temp, zip.temp);
    EXPECT_FALSE(has(seven.out, "Error")) << seven.out;
  }
}

TEST(Cli7z, UndoTakesARenameBack) {
  Sandbox box;
  const Bytes one = testsupport::make_7z({{"Game.rom", known_image(0)}});
  const Bytes solid = testsupport::make_7z({{"x.rom", known_image(1)}}, {"-ms=on", "-m0=PPMd"});
  testsupport::write_file(box.work("one.7z"), one);
  testsupport::write_file(box.work("Sub.7Z"), solid);
  const auto before = testsupport::snapshot_tree(box.work_dir());
  ASSERT_EQ(box.run({"inplace"}).exit_code, 0);
  EXPECT_EQ(testsupport::read_file(box.work(testsupport::known_name(0) + ".7z")), one);
  EXPECT_EQ(testsupport::read_file(box.work(testsupport::known_name(1) + ".7z")), solid);
  auto r = box.run({"undo"});
  EXPECT_TRUE(has(r.out, "2 restored, 0 not restored")) << r.out;
  auto after = testsupport::snapshot_tree(box.work_dir());
  for (auto it = after.begin(); it != after.end();) {
    it = testsupport::is_run_output(it->first) ? after.erase(it) : std::next(it);
  }
  EXPECT_EQ(after, before);
}

// The committed fixtures (tests/fixtures/7z, each named for its fault) and
// archives 7-Zip makes with a password: one report each, then the walk goes
// on to the good archive after them, and nothing is renamed.
TEST(Cli7z, DamagedAndLockedArchivesAreReportedAndSkipped) {
  const std::string fixtures = testsupport::fixtures_dir() + "/7z/";
  const struct {
    const char* name;
    Bytes bytes;
    std::string report;  // with NAME for the archive's name; the same in list and rename runs
  } cases[] = {
      {"a_text.7z", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, "NAME is not a 7z file\n"},
      {"b_empty.7z", {}, "NAME is not a 7z file\n"},
      {"c_truncated.7z", testsupport::read_file(fixtures + "truncated.7z"),
       std::string("Error in 7z file NAME\n") + kCorrupt + "\nError reading NAME ... skipping\n"},
      {"d_bad_header_crc.7z", testsupport::read_file(fixtures + "bad_header_crc.7z"),
       std::string("Error in 7z file NAME\n") + kCorrupt + "\nError reading NAME ... skipping\n"},
      {"e_bad_data_crc.7z", testsupport::read_file(fixtures + "bad_data_crc.7z"),
       std::string("Error in 7z file NAME\n") + kCorrupt + "\nError reading NAME ... skipping\n"},
      {"f_locked_header.7z", testsupport::make_7z({{"a.rom", known_image(2)}}, {"-pabc", "-mhe=on"}),
       std::string("Error in 7z file NAME\n") + kLocked + "\nError reading NAME ... skipping\n"},
      {"g_locked_member.7z", testsupport::make_7z({{"a.rom", known_image(3)}}, {"-pabc"}),
       std::string("Error in 7z file NAME\n") + kLocked + "\nError reading NAME ... skipping\n"},
  };
  for (const char* mode : {"list", "rename", "scan"}) {
    SCOPED_TRACE(mode);
    Sandbox box;
    std::string want;
    for (const auto& c : cases) {
      testsupport::write_file(box.work(c.name), c.bytes);
      std::string report = c.report;
      for (size_t at = 0; (at = report.find("NAME", at)) != std::string::npos;) report.replace(at, 4, c.name);
      want += report;
    }
    testsupport::write_file(box.work("z_good.7z"), testsupport::make_7z({{"a.rom", known_image(4)}}));
    auto r = box.run({mode, "nodb"});
    EXPECT_EQ(r.exit_code, 0);
    std::string walk = testsupport::walk_output(r);
    EXPECT_EQ(walk, want);
    for (const auto& c : cases) EXPECT_EQ(testsupport::read_file(box.work(c.name)), c.bytes) << c.name;
    EXPECT_EQ(testsupport::file_exists(box.work("z_good.7z")), std::string(mode) != "rename");
  }
}

// Claims that would cost memory or time if believed: each ends with one
// report within a memory limit, nothing is renamed, and the walk goes on.
TEST(Cli7z, HostileClaimsEndQuicklyAndTheWalkGoesOn) {
  std::vector<std::string> many;
  for (int i = 0; i < 65535; ++i) many.push_back(std::to_string(i) + ".rom");
  const std::string fixtures = testsupport::fixtures_dir() + "/7z/";
  const std::string budget = std::string("Error in 7z file bad.7z\n") +
                             "The 7z file claims more than any collection holds, please check it\n";
  const struct {
    const char* label;
    Bytes archive;
    std::string walk;  // before the good archive's (silent) rename
  } cases[] = {
      {"a member that claims 2^60 bytes", testsupport::read_file(fixtures + "claims_2_60_bytes.7z"), budget},
      {"65,535 empty members", empty_files_7z(many), "NO Radio Shack Color Computer ROMS found in bad.7z\n"},
      {"an archive bomb", testsupport::read_file(fixtures + "bomb.7z"), budget},
      {"a compressed list that declares a million members", testsupport::read_file(fixtures + "declares_a_million_members.7z"),
       budget + "Error reading bad.7z ... skipping\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox sb;
#if !defined(TROV_SANITIZED)
    if (!testsupport::kWindows && !std::getenv("TROV_WRAPPER") && testsupport::file_exists("/usr/bin/prlimit")) {
      sb.set_wrapper({"/usr/bin/prlimit", "--as=67108864"});
    }
#endif
    testsupport::write_file(sb.work("bad.7z"), c.archive);
    testsupport::write_file(sb.work("good.7z"), testsupport::make_7z({{"g.rom", known_image(0)}}));
    const auto start = std::chrono::steady_clock::now();
    auto r = sb.run({"rename"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(testsupport::walk_output(r), c.walk);
    EXPECT_EQ(testsupport::read_file(sb.work("bad.7z")), c.archive) << "never renamed";
    EXPECT_TRUE(testsupport::file_exists(sb.work("CoCoRen/" + testsupport::known_name(0) + ".7z"))) << "the walk went on";
  }
}

}  // namespace

// Runs with a collector's list ("dat FILE") as the known table: the MAME
// software list that ships as a fixture, Logiqx datafiles the tests write,
// and the fixdat a run leaves, read back. Every run is the real binary in a
// fresh folder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/digest.h"
#include "database/dat_list.h"
#include "test_support.h"
#include "zip_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::count_of;
using testsupport::has;
using testsupport::Sandbox;

std::string coco_cart() { return testsupport::fixtures_dir() + "/dat/coco_cart.xml"; }

std::string hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// One forged image per rom of the MAME list that has a CRC: its size and
// CRC, bytes of our own (so never its SHA-1).
struct Forged {
  std::string file;  // as put in the collection
  std::string name;  // the rom's name in the datafile the test writes
  Bytes bytes;
};

std::vector<Forged> forge_mame_images() {
  database::DatList list;
  database::DatError error;
  EXPECT_TRUE(database::read_dat_file(coco_cart(), &list, &error)) << error.reason;
  std::vector<Forged> out;
  for (const database::DatRow& row : list.rows) {
    if (!row.has_crc) continue;
    Forged f;
    const size_t n = out.size();
    f.file = "f" + std::to_string(n) + ".rom";
    f.name = "Game " + std::to_string(1000 + n) + ".rom";
    f.bytes = testsupport::make_image(static_cast<uint32_t>(row.size), row.crc, static_cast<uint32_t>(n));
    out.push_back(std::move(f));
  }
  return out;
}

// A Logiqx datafile listing `images` under their own SHA-1.
std::string logiqx_of(const std::vector<Forged>& images) {
  std::string x = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>own</name></header>\n";
  for (const Forged& f : images) {
    const core::Sha1Digest sha1 = core::sha1_bytes(f.bytes.data(), f.bytes.size());
    x += "<game name=\"" + f.name + "\"><description>" + f.name + "</description>";
    x += "<rom name=\"" + f.name + "\" size=\"" + std::to_string(f.bytes.size()) + "\" crc=\"" +
         testsupport::hex8(testsupport::crc32_of(f.bytes)) + "\" sha1=\"" + hex(sha1.data(), sha1.size()) +
         "\"/></game>\n";
  }
  return x + "</datafile>\n";
}

void put_all(const Sandbox& sb, const std::vector<Forged>& images) {
  for (const Forged& f : images) testsupport::write_file(sb.work(f.file), f.bytes);
}

// Forged images for every CRC of the MAME list: the right size and CRC, the
// wrong SHA-1. None is known, each is said once, nothing moves or counts,
// and the built-in table's state is never written.
TEST(DatList, ForgedImagesOfTheMameListAreUnknownAndSaidOnce) {
  Sandbox sb;
  const std::vector<Forged> images = forge_mame_images();
  ASSERT_EQ(images.size(), 112u);
  put_all(sb, images);
  const auto before = testsupport::snapshot_tree(sb.work_dir());
  const auto r = sb.run({"rename", "dat", coco_cart()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "\nStats: 112 entries, 14 redumps, 0 hacks/trainers, 9 bad/overdumps\n")) << r.out;
  EXPECT_EQ(count_of(r.out, " but not its SHA-1\n"), 112u) << r.out;
  for (const Forged& f : images) EXPECT_EQ(count_of(r.out, f.file + " has the CRC of "), 1u) << f.file;
  EXPECT_TRUE(has(r.out, "You are missing 112 of 112 known Radio Shack Color Computer ROMS")) << r.out;
  for (const Forged& f : images) EXPECT_EQ(testsupport::read_file(sb.work(f.file)), f.bytes) << f.file;
  EXPECT_FALSE(testsupport::dir_exists(sb.work("CoCoRen")));
  EXPECT_FALSE(testsupport::file_exists(sb.work("CoCoHave.txt")));
  EXPECT_FALSE(testsupport::file_exists(sb.prog("TrovCoCo.db")));
  EXPECT_FALSE(testsupport::file_exists(sb.prog("TrovCoCo-coco_cart.db")));
  // Only the reports and the journal of the run are new.
  auto after = testsupport::snapshot_tree(sb.work_dir());
  for (const char* report : {"CoCoMiss.txt", "CoCoMiss.dat", "CoCoUndo.txt"}) EXPECT_EQ(after.erase(report), 1u) << report;
  EXPECT_TRUE(after == before);
}

// The same images listed under their own SHA-1 are all known and renamed;
// the fixdat then lists nothing. A collection without ten of them gives a
// fixdat of exactly those ten, which reads back as a table of ten.
TEST(DatList, OwnDigestsMakeEveryImageKnownAndTheFixdatListsWhatIsMissing) {
  const std::vector<Forged> images = forge_mame_images();
  ASSERT_EQ(images.size(), 112u);
  const std::string dat = logiqx_of(images);
  {
    Sandbox sb;
    put_all(sb, images);
    testsupport::write_text(sb.work("own.xml"), dat);
    const auto r = sb.run({"rename", "dat", "own.xml"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(has(r.out, "has the CRC of")) << r.out;
    EXPECT_TRUE(has(r.out, "You have 112 of 112 known Radio Shack Color Computer ROMS")) << r.out;
    for (const Forged& f : images) {
      EXPECT_FALSE(testsupport::file_exists(sb.work(f.file))) << f.file;
      EXPECT_EQ(testsupport::read_file(sb.work("CoCoRen/" + f.name)), f.bytes) << f.name;
    }
    const std::string fixdat = testsupport::read_text(sb.work("CoCoMiss.dat"));
    EXPECT_TRUE(has(fixdat, "<description>Missing from own.xml</description>")) << fixdat;
    EXPECT_FALSE(has(fixdat, "<rom ")) << fixdat;
    // The list's own have state, named after it; the built-in one untouched.
    EXPECT_EQ(testsupport::read_file(sb.prog("TrovCoCo-own.db")).size(), 8u + 4u * 112u);
    EXPECT_FALSE(testsupport::file_exists(sb.prog("TrovCoCo.db")));
    // A run of the built-in table afterwards knows nothing of the list's,
    // and leaves the fixdat as it was.
    const auto b = sb.run({"list"});
    EXPECT_TRUE(has(b.out, "Unable to open TrovCoCo.db\n")) << b.out;
    EXPECT_TRUE(has(b.out, "\nStats: 72 entries, 57 redumps, 1 hacks/trainers, 2 bad/overdumps\n")) << b.out;
    EXPECT_EQ(testsupport::read_text(sb.work("CoCoMiss.dat")), fixdat);
  }
  Sandbox sb;
  std::vector<Forged> kept(images.begin() + 10, images.end());
  put_all(sb, kept);
  testsupport::write_text(sb.work("own.xml"), dat);
  const auto r = sb.run({"list", "dat", "own.xml"});
  EXPECT_TRUE(has(r.out, "You have 102 of 112 known")) << r.out;
  const std::string fixdat = testsupport::read_text(sb.work("CoCoMiss.dat"));
  EXPECT_EQ(count_of(fixdat, "<rom "), 10u) << fixdat;
  for (size_t i = 0; i < 10; ++i) EXPECT_TRUE(has(fixdat, "<rom name=\"" + images[i].name + "\"")) << images[i].name;

  // Read back as the table: ten rows, all missing in a folder of none.
  Sandbox back;
  testsupport::write_text(back.work("CoCoMiss.dat"), fixdat);
  const auto b = back.run({"list", "dat", "CoCoMiss.dat"});
  EXPECT_TRUE(has(b.out, "\nStats: 10 entries, 0 redumps, 0 hacks/trainers, 0 bad/overdumps\n")) << b.out;
  EXPECT_TRUE(has(b.out, "You are missing 10 of 10 known")) << b.out;
  EXPECT_EQ(count_of(testsupport::read_text(back.work("CoCoMiss.dat")), "<rom "), 10u);
}

// A size no built-in image has is taken where the list holds it, and only
// there; a file of the right size with the wrong SHA-1 still is not known.
TEST(DatList, ImagesAreTakenAtTheSizesTheListHolds) {
  const uint32_t kSizes[] = {16128, 65536};
  for (uint32_t size : kSizes) {
    Sandbox sb;
    const Bytes image = testsupport::make_image(size, 0x12345678u, 7);
    const core::Sha1Digest sha1 = core::sha1_bytes(image.data(), image.size());
    testsupport::write_file(sb.work("odd.rom"), image);
    testsupport::write_text(sb.work("odd.xml"),
                            "<datafile><game name=\"odd\"><rom name=\"Odd Size (1984).ccc\" size=\"" +
                                std::to_string(size) + "\" crc=\"12345678\" sha1=\"" + hex(sha1.data(), sha1.size()) +
                                "\"/></game></datafile>\n");
    const auto builtin = sb.run({"list"});
    const std::string refusal = size <= 33792 ? "NOT in Radio Shack Color Computer Format --> odd.rom\n"
                                              : "Unrecognized image size in odd.rom\n";
    EXPECT_TRUE(has(builtin.out, refusal)) << size << builtin.out;
    const auto listed = sb.run({"rename", "dat", "odd.xml"});
    EXPECT_TRUE(has(listed.out, "You have 1 of 1 known")) << size << listed.out;
    EXPECT_EQ(testsupport::read_file(sb.work("CoCoRen/Odd Size (1984).rom")), image) << size;

    Sandbox forged;
    Bytes other = testsupport::make_image(size, 0x12345678u, 8);
    testsupport::write_file(forged.work("odd.rom"), other);
    testsupport::write_text(forged.work("odd.xml"), testsupport::read_text(sb.work("odd.xml")));
    const auto f = forged.run({"list", "dat", "odd.xml"});
    EXPECT_TRUE(has(f.out, "odd.rom has the CRC of Odd Size (1984) but not its SHA-1\n")) << f.out;
    EXPECT_TRUE(has(f.out, "You are missing 1 of 1 known")) << f.out;
  }
}

// In a ZIP the directory's CRC cannot prove a SHA-1: the member is unpacked
// and checked, in list runs and rename runs alike.
TEST(DatList, ArchiveMembersAreCheckedByTheirBytes) {
  Sandbox sb;
  const Bytes good = testsupport::make_image(8192, 0xcafe0001u, 1);
  const Bytes forged = testsupport::make_image(8192, 0xcafe0001u, 2);
  const core::Sha1Digest sha1 = core::sha1_bytes(good.data(), good.size());
  testsupport::write_text(sb.work("one.xml"), "<datafile><game name=\"g\"><rom name=\"Good.rom\" size=\"8192\" "
                                              "crc=\"cafe0001\" sha1=\"" +
                                                  hex(sha1.data(), sha1.size()) + "\"/></game></datafile>\n");
  // The directory of each gives the CRC the list has.
  testsupport::write_file(sb.work("forged.zip"), testsupport::zip_of("a.rom", forged));
  testsupport::write_file(sb.work("good.zip"), testsupport::zip_of("a.rom", good));
  for (const char* mode : {"list", "rename"}) {
    const auto r = sb.run({mode, "dat", "one.xml", "nodb"});
    EXPECT_EQ(count_of(r.out, "forged.zip has the CRC of Good but not its SHA-1\n"), 1u) << mode << r.out;
    EXPECT_FALSE(has(r.out, "good.zip has the CRC")) << mode << r.out;
    EXPECT_TRUE(has(r.out, "You have 1 of 1 known")) << mode << r.out;
  }
  EXPECT_TRUE(testsupport::file_exists(sb.work("forged.zip")));
  EXPECT_TRUE(testsupport::file_exists(sb.work("CoCoRen/Good.zip")));
}

// A list that cannot be used stops the run before it changes anything, with
// one line naming the file, the line and the reason.
TEST(DatList, ListsThatCannotBeUsedChangeNothing) {
  const std::string bomb =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n]>\n"
      "<datafile><game name=\"&f;\"><rom name=\"x\" size=\"1\" crc=\"00000001\"/></game></datafile>\n";
  const struct {
    const char* label;
    std::string text;  // empty: no file at all
    std::string line;  // what follows "Cannot use the list bad.xml: "
  } cases[] = {
      {"not well-formed", "<datafile>\n<game name=\"a\">\n</datafile>\n", "line 3: "},
      {"unknown root", "<?xml version=\"1.0\"?>\n<catalog/>\n",
       "line 2: not a software list or a datafile (its root is <catalog>)\n"},
      {"rom without a size", "<datafile>\n<game name=\"a\">\n<rom name=\"a.rom\" crc=\"00000001\"/>\n</game></datafile>\n",
       "line 3: a rom without a size\n"},
      {"rom without a CRC", "<datafile>\n<game name=\"a\">\n<rom name=\"a.rom\" size=\"4096\"/>\n</game></datafile>\n",
       "line 3: a rom without a CRC\n"},
      {"entity bomb", bomb, "line 10: entities expand past the bound\n"},
      {"missing file", "", ""},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    testsupport::write_file(sb.work("a.rom"), testsupport::make_image(4096, testsupport::known_crc(3)));
    if (!c.text.empty()) testsupport::write_text(sb.work("bad.xml"), c.text);
    const auto work = testsupport::snapshot_tree(sb.work_dir());
    const auto prog = testsupport::snapshot_tree(sb.prog_dir());
    const auto r = sb.run({"rename", "dat", "bad.xml"}, "", "", {"TROVCOCO_STATUS=1"});
    EXPECT_EQ(r.exit_code, 1) << c.label;
    EXPECT_EQ(count_of(r.err, "Cannot use the list bad.xml: "), 1u) << c.label << r.err;
    EXPECT_TRUE(has(r.err, "Cannot use the list bad.xml: " + c.line)) << c.label << r.err;
    EXPECT_FALSE(has(r.out, "Scanning")) << c.label;
    EXPECT_TRUE(testsupport::snapshot_tree(sb.work_dir()) == work) << c.label;
    EXPECT_TRUE(testsupport::snapshot_tree(sb.prog_dir()) == prog) << c.label;
  }
}

// A list file past the size bound is refused before its first byte is read:
// a sparse gigabyte costs no time and no memory.
TEST(DatList, AGigabyteListIsRefusedUnread) {
  Sandbox sb;
  testsupport::write_text(sb.work("huge.xml"), "<datafile>");
  ASSERT_TRUE(testsupport::resize_file(sb.work("huge.xml"), 1ull << 30));
  const auto r = sb.run({"list", "dat", "huge.xml"});
  EXPECT_TRUE(has(r.err, "Cannot use the list huge.xml: larger than 67108864 bytes\n")) << r.err;
  EXPECT_FALSE(testsupport::file_exists(sb.work("CoCoMiss.txt")));
}

// The list in the other modes: the export prints its rows, scannew leaves
// out only what the list proves known, and the audits read its names.
TEST(DatList, ExportScanAndAuditsUseTheList) {
  Sandbox sb;
  const Bytes good = testsupport::make_image(4096, 0x0badf00du, 3);
  const core::Sha1Digest sha1 = core::sha1_bytes(good.data(), good.size());
  testsupport::write_text(sb.work("l.xml"),
                          "<softwarelist name=\"l\"><software name=\"p\"><description>Parent Game</description>"
                          "<year>1983</year><publisher>Tandy</publisher><part name=\"cart\"><dataarea name=\"rom\">"
                          "<rom name=\"parent.rom\" size=\"4096\" crc=\"0badf00d\" sha1=\"" +
                              hex(sha1.data(), sha1.size()) +
                              "\"/></dataarea></part></software>"
                              "<software name=\"c\" cloneof=\"p\"><description>Clone Game</description>"
                              "<year>1984</year><publisher>Tandy</publisher><part name=\"cart\"><dataarea name=\"rom\">"
                              "<rom name=\"clone.rom\" size=\"8192\" crc=\"00c10e00\" status=\"baddump\"/>"
                              "</dataarea></part></software></softwarelist>\n");
  const auto e = sb.run({"messlists", "dat", "l.xml"});
  EXPECT_TRUE(has(e.out, "\n[coco]\n00c10e00= Clone Game | 1984 | Tandy | Known Bad Dump\n"
                         "0badf00d= Parent Game | 1983 | Tandy | \n"))
      << e.out;
  EXPECT_FALSE(has(e.out, "Stats:"));

  testsupport::write_file(sb.work("good.rom"), good);
  testsupport::write_file(sb.work("forged.rom"), testsupport::make_image(4096, 0x0badf00du, 4));
  testsupport::write_file(sb.work("builtin.rom"), testsupport::make_image(4096, testsupport::known_crc(3)));
  const auto s = sb.run({"scannew", "dat", "l.xml"});
  EXPECT_TRUE(has(s.out, "\nStats: 2 entries, 1 redumps, 0 hacks/trainers, 1 bad/overdumps\n")) << s.out;
  const std::string listing = testsupport::read_text(sb.work("CoCoScan.txt"));
  EXPECT_FALSE(has(listing, " good\""));
  EXPECT_TRUE(has(listing, "\"0badf00d forged\",\n")) << listing;
  EXPECT_TRUE(has(listing, " builtin\",\n")) << "a built-in image is unknown to the list";
  EXPECT_FALSE(testsupport::file_exists(sb.prog("TrovCoCo.db")));
}

// The moving modes name files by the list: folder patterns match its
// names, inplace renames beside the file, move keeps the file's own name.
TEST(DatList, MovingModesNameFilesByTheList) {
  const Bytes action = testsupport::make_image(8192, 0xac710001u, 1);
  const Bytes tool = testsupport::make_image(4096, 0x7001f00du, 2);
  std::string dat = "<datafile>";
  for (const auto& [name, bytes] : {std::pair<std::string, const Bytes&>{"Action Game (1983).rom", action},
                                    std::pair<std::string, const Bytes&>{"Tool Thing.rom", tool}}) {
    const core::Sha1Digest sha1 = core::sha1_bytes(bytes.data(), bytes.size());
    dat += "<game name=\"g\"><rom name=\"" + name + "\" size=\"" + std::to_string(bytes.size()) + "\" crc=\"" +
           testsupport::hex8(testsupport::crc32_of(bytes)) + "\" sha1=\"" + hex(sha1.data(), sha1.size()) +
           "\"/></game>";
  }
  dat += "</datafile>\n";
  const struct {
    std::vector<std::string> words;
    const char* action_at;
    const char* tool_at;
  } cases[] = {
      {{"rename", "dirs"}, "CoCoRen/Games/Action Game (1983).rom", "CoCoRen/Tool Thing.ccc"},
      {{"inplace"}, "Action Game (1983).rom", "Tool Thing.ccc"},
      {{"move"}, "CoCoRen/a.rom", "CoCoRen/t.ccc"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    testsupport::write_text(sb.prog("TrovInfo.cfg"), "[CoCo]\nAction:Games\n");
    testsupport::write_text(sb.work("l.xml"), dat);
    testsupport::write_file(sb.work("a.rom"), action);
    testsupport::write_file(sb.work("t.ccc"), tool);
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"dat", "l.xml"});
    const auto r = sb.run(words);
    EXPECT_TRUE(has(r.out, "You have 2 of 2 known")) << c.words[0] << r.out;
    EXPECT_EQ(testsupport::read_file(sb.work(c.action_at)), action) << c.words[0];
    EXPECT_EQ(testsupport::read_file(sb.work(c.tool_at)), tool) << c.words[0];
  }
}

}  // namespace

// The preview of a moving run through the real binary: over seeded trees full
// of taken names, duplicates, pattern folders and archives, the moves and
// folders it shows are exactly those the real run then journals, everything
// else it prints is what the real run prints, and it changes nothing: no
// byte, no folder, no mutating call at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "zip_writer.h"

namespace {

using testsupport::Bytes;
using testsupport::Sandbox;

struct PreviewMode {
  const char* label;
  std::vector<std::string> words;
};

const PreviewMode kModes[] = {
    {"Rename", {"rename"}},
    {"RenameDirs", {"rename", "dirs", "sep_"}},
    {"Move", {"move"}},
    {"Inplace", {"inplace"}},
    {"Moveit", {"moveit"}},
};

// Enough seeds to meet every kind of collision many times, while each mode
// stays a few seconds. Under the sanitizers, Valgrind and Wine a run costs
// ten to a hundred times more; a tenth of the seeds there still meets every
// kind, and the plain Linux build runs them all.
uint32_t seeds_per_mode() {
#if defined(TROV_SANITIZED)
  return 30;
#else
  return testsupport::kWindows || std::getenv("TROV_WRAPPER") ? 30 : 300;
#endif
}

// Every file (by its name, size and CRC-32) and every folder of the
// collection, the program's folder and the home folder, one a line.
std::string whole_tree(const Sandbox& box) {
  std::string out;
  for (const std::string& root : {box.work_dir(), box.prog_dir(), box.home_dir()}) {
    for (const auto& [name, bytes] : testsupport::snapshot_tree(root)) {
      out += root + "/" + name + " " + std::to_string(bytes.size()) + " " +
             std::to_string(testsupport::crc32_of(bytes)) + "\n";
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.is_directory()) out += e.path().generic_string() + "/\n";
    }
  }
  return out;
}

// A random collection: images of three rows under their own, canonical and
// parked names, in the top folder, in sub-folders (which only moveit walks),
// in ZIP archives; unknown images; and names already taken in CoCoRen, its
// pattern folders, CoCoDupes and the temporary folder.
void make_tree(const Sandbox& box, uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<int> rows;
  for (int i = 0; i < 3; ++i) rows.push_back(static_cast<int>(pick(72)));
  auto image = [&](size_t k) {
    const uint32_t crc = k < rows.size() ? testsupport::known_crc(rows[k]) : 0x0badc0deu;
    return testsupport::make_image(2048, crc, static_cast<uint32_t>(rng()));
  };
  std::vector<std::string> names = {"a.rom", "b.ROM", "c.ccc", "sub/d.rom", "sub/deeper/e.rom"};
  for (int r : rows) {
    const std::string n = testsupport::known_name(r);
    for (const char* form : {"%.rom", "%.ROM", "%.ccc", "{Trov}%.rom", "{Trov}%.ccc", "sub/%.rom"}) {
      std::string s = form;
      s.replace(s.find('%'), 1, n);
      names.push_back(s);
    }
  }
  const size_t files = 2 + pick(9);
  std::set<std::string> made;
  for (size_t i = 0; i < files; ++i) {
    const std::string name = names[pick(names.size())];
    if (!made.insert(name).second) continue;
    const size_t k = pick(rows.size() + 1);
    const bool zipped = pick(5) == 0;
    const std::string path = box.work(zipped ? name + ".zip" : name);
    testsupport::make_dirs(path.substr(0, path.find_last_of("/\\")));
    testsupport::write_file(path, zipped ? testsupport::zip_of("g.rom", image(k)) : image(k));
  }
  // Names the run will find taken.
  const char* places[] = {"CoCoRen/", "CoCoRen/Games/Early/", "CoCoRen/Late/", "CoCoDupes/"};
  for (int i = static_cast<int>(pick(4)); i > 0; --i) {
    const std::string n = testsupport::known_name(rows[pick(rows.size())]);
    const std::string dir = box.work(places[pick(4)]);
    testsupport::make_dirs(dir);
    const char* ext[] = {".rom", ".ro0", ".zip", ".bin"};
    testsupport::write_file(dir + n + ext[pick(4)], image(rows.size()));
  }
  if (pick(2) == 0) {
    testsupport::make_dirs(box.home_dir() + "/temp");
    for (const char* n : {"/temp/a.rom", "/temp/_a.rom", "/temp/c.ccc"}) {
      if (pick(2) == 0) testsupport::write_file(box.home_dir() + n, image(0));
    }
  }
}

// The moves and folders that the preview's lines say, in order.
std::vector<std::string> preview_changes(const std::string& out) {
  std::vector<std::string> changes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Would move ", 0) == 0 || line.rfind("Would make folder ", 0) == 0) changes.push_back(line);
  }
  return changes;
}

// An output without the preview's lines, and with each "Creating" entry on
// a line of its own (a run puts two on a line, a preview one, so that the
// folders' lines can follow it).
std::string without_changes(const std::string& out) {
  std::string kept;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Would ", 0) == 0) continue;
    if (line.rfind("Creating ", 0) != 0) {
      kept += line + "\n";
      continue;
    }
    for (size_t at = 0; at != std::string::npos;) {
      const size_t next = line.find("  Creating ", at);
      std::string entry = line.substr(at, next == std::string::npos ? std::string::npos : next - at);
      entry.erase(entry.find_last_not_of(' ') + 1);
      kept += entry + "\n";
      at = next == std::string::npos ? next : next + 2;
    }
  }
  return kept;
}

// A journal field as the name it holds.
std::string unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '%' && i + 2 < field.size()) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The moves and folders the journal records as done, in the same words.
std::vector<std::string> journaled_changes(const std::string& journal) {
  struct Intent {
    std::string line;
    bool done = false;
  };
  std::map<std::string, Intent> by_seq;
  std::vector<std::string> order;
  std::istringstream lines(journal);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string kind, run, seq, a, b;
    f >> kind >> run >> seq >> a >> b;
    // Records keep the temporary folder's paths absolute, the same as the
    // preview shows them; on Windows with backslashes.
    a = testsupport::native(unescaped(a));
    b = testsupport::native(unescaped(b));
    if (kind == "move") {
      by_seq[seq].line = "Would move " + a + " to " + b;
      order.push_back(seq);
    } else if (kind == "dir") {
      by_seq[seq].line = "Would make folder " + a;
      order.push_back(seq);
    } else if (kind == "done") {
      by_seq[seq].done = true;
    }
  }
  std::vector<std::string> changes;
  for (const std::string& s : order) {
    if (by_seq[s].done) changes.push_back(by_seq[s].line);
  }
  return changes;
}

class CliPreview : public ::testing::TestWithParam<PreviewMode> {};

TEST_P(CliPreview, ShowsExactlyTheMovesTheRunThenMakesAndChangesNothing) {
  const PreviewMode& mode = GetParam();
  std::vector<std::string> preview_words = mode.words;
  preview_words.push_back("preview");
  for (uint32_t seed = 1; seed <= seeds_per_mode(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Sandbox box;
    testsupport::write_text(box.prog("TrovInfo.cfg"),
                            "[CoCo]\n*ABCDEFGHIJKLM:Games/Early;bin\n*NOPQRSTUVWXYZ:Late\n");
    make_tree(box, seed * 31u + static_cast<uint32_t>(mode.label[0]) + static_cast<uint32_t>(mode.words.size()));
    // A run before, so the preview meets reports, a have state and (after
    // a real run of the mode, whose leftovers the preview then moves) a
    // journal to leave alone.
    if (seed % 3 == 0) (void)box.run({"list"});
    if (seed % 3 == 1) (void)box.run(mode.words);
    const std::string before = whole_tree(box);
    const std::string counted = box.root() + "/mutations";

    auto preview = box.run(preview_words, "", "", {"TROV_COUNT_MUTATIONS=" + counted});
    ASSERT_EQ(preview.exit_code, 0) << preview.out << preview.err;
    EXPECT_EQ(std::stol(testsupport::read_text(counted)), 0);  // no mutating call at all
    std::filesystem::remove(counted);
    ASSERT_EQ(whole_tree(box), before) << preview.out;

    const std::string journal_before = testsupport::read_text(box.work("CoCoUndo.txt"));
    auto real = box.run(mode.words);
    ASSERT_EQ(real.exit_code, 0);
    const std::string journal = testsupport::read_text(box.work("CoCoUndo.txt")).substr(journal_before.size());
    ASSERT_EQ(preview_changes(preview.out), journaled_changes(journal))
        << "preview:\n" << preview.out << "run:\n" << real.out << "journal:\n" << journal;
    // Everything else it says (taken names, duplicates, the folders and
    // the counts) is what the run says.
    EXPECT_EQ(without_changes(preview.out), without_changes(real.out));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CliPreview, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<PreviewMode>& i) { return std::string(i.param.label); });

// The word itself: only beside a moving mode, where it changes nothing; a
// preview of nothing to do says so in the counts alone.
TEST(CliPreviewWord, BesideAnotherModeIsRefusedAndAloneGivesTheUsage) {
  Sandbox box;
  auto with_list = box.run({"list", "preview"});
  EXPECT_TRUE(testsupport::has(with_list.err, "Cannot use more than one of 'scan', 'list' or 'rename'\n"))
      << with_list.err;
  auto alone = box.run({"preview"}, "\n");
  EXPECT_TRUE(testsupport::has(alone.err, "Usage: ")) << alone.err;
  EXPECT_FALSE(testsupport::has(alone.err, "Cannot use more than one")) << alone.err;
}

}  // namespace

namespace {

// The joined image of a split one is a file the run writes: the preview says
// so and writes nothing; the run then writes it under that name.
TEST(CliPreviewJoin, TheJoinedImageIsSaidNotWritten) {
  Sandbox box;
  testsupport::write_text(box.prog("TrovInfo.cfg"), "[CoCo]\nEXT=.1.2\n");
  const Bytes joined = testsupport::make_image(4096, testsupport::known_crc(7), 1);  // two parts of 2048
  testsupport::write_file(box.work("game.1"), Bytes(joined.begin(), joined.begin() + 2048));
  testsupport::write_file(box.work("game.2"), Bytes(joined.begin() + 2048, joined.end()));
  const std::string before = whole_tree(box);
  auto preview = box.run({"moveit", "preview"});
  EXPECT_TRUE(testsupport::has(preview.out, "Would write game.smd\n")) << preview.out;
  EXPECT_EQ(whole_tree(box), before);
  (void)box.run({"moveit"});
  EXPECT_EQ(testsupport::read_file(box.work("game.smd")), joined);
}

}  // namespace

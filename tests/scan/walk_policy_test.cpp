// The walk's decisions over listings written as text, without a disk or a
// thread: which entries a batch reads and how, the first batch a folder
// starts, which folders come next, and when a batch may run on into the next
// folder. A wrong decision here reads a file that some step moved, skips an
// image, or reads a folder a marker shuts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_common_internal.h"
#include "scan/walk_policy.h"

namespace {

// A listing from words: "name/" is a folder, a leading dot a hidden entry.
// In the words' order, as a walk sees a sorted listing.
platform::FolderEntries listing(const std::string& words) {
  platform::FolderEntries out;
  std::istringstream in(words);
  for (std::string w; in >> w;) {
    const bool is_dir = w.back() == '/';
    if (is_dir) w.pop_back();
    EXPECT_TRUE(out.add(w.data(), w.size(), is_dir, w[0] == '.', false));
  }
  return out;
}

// The jobs' names, a "z:" before a ZIP read whole.
std::string names_of(const platform::FolderEntries& entries, const std::vector<scan::ReadJob>& jobs) {
  std::string out;
  for (const scan::ReadJob& j : jobs) {
    if (!j.reads()) continue;
    if (!out.empty()) out += ' ';
    if (j.zip) out += "z:";
    out += entries.name(j.entry);
  }
  return out;
}

// The runs the decisions differ for: scan and list runs move nothing,
// rename runs move files in place, moveit moves them out of every folder.
scan::WalkRules rules_of(const std::string& run) {
  scan::WalkRules r;
  r.extensions = ".rom.ccc";
  r.enters_folders = run == "scand" || run == "moveit";
  r.moves_nothing = run == "scan" || run == "scand";
  r.second_pass = run == "rename-second";
  return r;
}

TEST(WalkPolicy, JobOfEachEntry) {
  const std::string temp = platform::move_temporary_name(3);
  struct Case {
    const char* label;
    const char* run;
    std::string listing;
    const char* jobs;
  };
  const Case cases[] = {
      {"images by the extension list, any case", "scan", "a.rom b.CCC c.bin d.txt", "a.rom b.CCC"},
      {"ZIPs read whole where nothing moves", "scand", "a.zip b.rar c.gz d.rom", "z:a.zip d.rom"},
      {"ZIPs left to the walk where files move", "rename", "a.zip b.rar c.gz d.rom", "d.rom"},
      {"an archive is never a plain image, whatever the list", "scan", "a.rom.zip b.zip.rom", "z:a.rom.zip b.zip.rom"},
      {"folders are no jobs", "scand", "a.rom/ b.rom", "b.rom"},
      {"a stopped move's temporary is no image", "scan", temp + " a.rom", "a.rom"},
      {"second pass: parked names only", "rename-second", "a.rom a{Trov}.rom b{Trov}.zip", "a{Trov}.rom"},
      {"first pass: parked names are images too", "rename", "a.rom a{Trov}.rom", "a.rom a{Trov}.rom"},
  };
  for (const Case& c : cases) {
    const platform::FolderEntries entries = listing(c.listing);
    EXPECT_EQ(names_of(entries, scan::walk_jobs(entries, rules_of(c.run))), c.jobs) << c.label;
  }
}

// The listings keep only the files the walk can use: a name dropped that
// the walk would handle loses an image, an archive, a marker or a leftover.
TEST(WalkPolicy, ListingsKeepEveryFileTheWalkUses) {
  const std::string temp = platform::move_temporary_name(3);
  const std::string names = "a.rom b.CCC c.bin d.txt e.zip f.RAR g.gz i.7z h.tar a{Trov}.rom b{Trov}.zip c{Trov}.txt " +
                            scan::walk_marker_names()[0] + " " + scan::walk_marker_names()[1] +
                            " _noscan.other .hidden.rom " + temp + " .TrovMove.part " +
                            platform::move_claim_path("x.rom") + " noext";
  const char* kept[] = {"scan", "scand", "rename", "moveit", "rename-second"};
  for (const char* run : kept) {
    const scan::WalkRules rules = rules_of(run);
    const platform::FolderEntries entries = listing(names);
    for (size_t i = 0; i < entries.size(); ++i) {
      const char* name = entries.name(i);
      const bool used = scan::walk_job(entries, i, rules).reads() || scan::walk_is_archive(name) ||
                        scan::walk_is_move_leftover(name) || scan::walk_is_marker(name);
      // The second pass handles parked names alone (and the leftovers and
      // markers of every pass).
      const bool handled = used && (!rules.second_pass || scan::walk_is_parked(name) ||
                                    scan::walk_is_move_leftover(name) || scan::walk_is_marker(name));
      EXPECT_EQ(scan::walk_keeps_file(name, rules), handled) << run << ": " << name;
    }
  }
}

TEST(WalkPolicy, BatchesAndTheFirstBatchOfAFolder) {
  struct Case {
    const char* label;
    const char* run;
    const char* listing;
    const char* batch;        // walk_batch from the first entry
    size_t batch_end;         // where it ends
    const char* first_batch;  // what a run on from the folder before would read
  };
  const Case cases[] = {
      {"files up to the next folder", "scand", "a.rom x.txt b.rom sub/ c.rom", "a.rom b.rom", 3, "a.rom b.rom"},
      {"a folder not entered still ends the batch", "scan", "a.rom sub/ b.rom", "a.rom", 1, "a.rom"},
      {"a folder entered before any image: nothing runs on", "scand", "sub/ a.rom", "", 0, ""},
      {"a folder not entered before the images is passed", "scan", "sub/ a.rom b.rom", "", 0, "a.rom b.rom"},
      {"a hidden folder is never entered", "scand", ".h/ x.txt a.rom", "", 0, "a.rom"},
      {"files that are no jobs before the first image", "scand", "x.txt y.rar a.rom b.zip", "a.rom z:b.zip", 4,
       "a.rom z:b.zip"},
      {"a marker shuts the folder", "scand", "a.rom b.rom _noscan.Trov", "a.rom b.rom", 3, ""},
      {"the system's marker shuts it too", "scand", "_noscan.TrovCoCo a.rom", "a.rom", 2, ""},
      {"a marker named as a folder does not", "scand", "a.rom _noscan.Trov/", "a.rom", 1, "a.rom"},
      {"another family's marker does not", "scand", "a.rom _noscan.Other", "a.rom", 2, "a.rom"},
      {"no images", "scand", "x.txt y.txt", "", 2, ""},
  };
  for (const Case& c : cases) {
    const scan::WalkRules rules = rules_of(c.run);
    const platform::FolderEntries entries = listing(c.listing);
    std::vector<scan::ReadJob> batch;
    EXPECT_EQ(scan::walk_batch(entries, rules, 0, &batch), c.batch_end) << c.label;
    EXPECT_EQ(names_of(entries, batch), c.batch) << c.label;
    EXPECT_EQ(names_of(entries, scan::walk_first_batch(entries, rules)), c.first_batch) << c.label;
  }
}

TEST(WalkPolicy, BatchesStopAtTheirMostJobs) {
  scan::WalkRules rules = rules_of("scand");
  rules.batch_most = 2;
  const platform::FolderEntries entries = listing("a.rom x.txt b.rom c.rom y.gz d.rom e.rom sub/ f.rom");
  std::vector<scan::ReadJob> batch;
  EXPECT_EQ(scan::walk_batch(entries, rules, 0, &batch), 3u);
  EXPECT_EQ(names_of(entries, batch), "a.rom b.rom");
  batch.clear();
  EXPECT_EQ(scan::walk_batch(entries, rules, 3, &batch), 6u);
  EXPECT_EQ(names_of(entries, batch), "c.rom d.rom");
  batch.clear();
  EXPECT_EQ(scan::walk_batch(entries, rules, 6, &batch), 7u) << "the next folder ends it first";
  EXPECT_EQ(names_of(entries, batch), "e.rom");
  // The first batch of a folder holds the most, no more.
  EXPECT_EQ(names_of(entries, scan::walk_first_batch(entries, rules)), "a.rom b.rom");
}

TEST(WalkPolicy, FoldersAfterAndRunningOn) {
  const std::string temp = platform::move_temporary_name(1);
  struct Case {
    const char* label;
    const char* run;
    std::string listing;  // the folder being entered is the first entry
    const char* next;
    const char* after_next;
    bool follows;
    bool runs_on;  // a batch that is its folder's last may run on into `next`
  };
  const Case cases[] = {
      {"folders in a row", "scand", "a/ b/ c/ d/", "b", "c", true, true},
      {"an image between", "scand", "a/ x.rom b/", "b", "", false, false},
      {"an archive between", "scand", "a/ x.gz b/", "b", "", false, false},
      {"a stopped move's temporary between", "scand", "a/ " + temp + " b/", "b", "", false, false},
      {"a file of no use between", "scand", "a/ x.txt b/", "b", "", true, true},
      {"hidden folders are passed", "scand", "a/ .h/ b/ .i/ c/", "b", "c", true, true},
      {"an image after the next folder does not count", "scand", "a/ b/ x.rom c/", "b", "c", true, true},
      {"the last folder", "scand", "a/ x.rom", "", "", false, false},
      {"files move: nothing runs on", "moveit", "a/ b/", "b", "", true, false},
      {"folders not entered", "scan", "a/ b/", "", "", true, false},
  };
  for (const Case& c : cases) {
    const scan::WalkRules rules = rules_of(c.run);
    const platform::FolderEntries entries = listing(c.listing);
    const scan::FoldersAfter after = scan::walk_folders_after(entries, 0, rules);
    EXPECT_STREQ(after.next ? after.next : "", c.next) << c.label;
    EXPECT_STREQ(after.after_next ? after.after_next : "", c.after_next) << c.label;
    if (after.next) {
      EXPECT_EQ(after.follows, c.follows) << c.label;
    }
    EXPECT_EQ(scan::walk_may_run_on(true, after, rules), c.runs_on) << c.label;
    EXPECT_FALSE(scan::walk_may_run_on(false, after, rules)) << c.label << ": not the folder's last batch";
  }
}

}  // namespace

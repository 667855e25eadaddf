// The walk's decisions about a listed folder; see walk_policy.h.
#include "scan/walk_policy.h"

#include <cstring>

#include "core/ext_match.h"
#include "core/system_tag.h"

namespace scan {
namespace {

// Sorts a folder's listed entries into files to read, folders to enter and names that stop or
// clean up a walk. walk_job alone decides whether a file is read and how; the batch and look-ahead
// functions all ask it, so a batch formed early agrees with the one the walk forms in its turn.
// The functions keep no state between calls beyond the marker names, which are made once and then
// only read.
constexpr const char kArchiveExtensions[] = ".zip.rar.gz.7z";

}  // namespace

bool walk_enters(const platform::ListedEntry& e, const WalkRules& rules) {
  // "." and ".." are never listed, and are hidden names besides.
  return e.is_dir && !e.hidden && rules.enters_folders;
}

bool walk_is_archive(const char* name) { return core::matches_ext_list(kArchiveExtensions, name); }

bool walk_is_parked(std::string_view name) { return name.find(core::kParkMarker) != std::string_view::npos; }

bool walk_is_move_leftover(const char* name) {
  // Both are hidden names: the others need no string made of them.
  if (name[0] != '.') return false;
  const std::string n = name;
  std::string original;
  return platform::is_move_temporary(n) || platform::is_move_claim(n, &original);
}

ReadJob walk_job(const platform::FolderEntries& entries, size_t i, const WalkRules& rules) {
  ReadJob job;
  const char* name = entries.name(i);
  if (entries[i].is_dir || walk_is_move_leftover(name)) return job;
  if (rules.second_pass && !walk_is_parked(name)) return job;
  // Archives are tested before the extension list, so an archive never becomes a plain image job
  // even if that list holds its extension. One left without a job goes to the walk's own dispatch.
  if (walk_is_archive(name)) {
    if (rules.moves_nothing && core::matches_ext_list(".zip", name)) {
      job.entry = static_cast<uint32_t>(i);
      job.zip = 1;
    }
  } else if (core::matches_ext_list(rules.extensions, name)) {
    job.entry = static_cast<uint32_t>(i);
  }
  return job;
}

std::vector<ReadJob> walk_jobs(const platform::FolderEntries& entries, const WalkRules& rules) {
  // One job for each entry, empty ones included, so jobs[i] belongs to entries[i]; walk_batch
  // keeps only those that read.
  std::vector<ReadJob> jobs(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) jobs[i] = walk_job(entries, i, rules);
  return jobs;
}

bool walk_keeps_file(const char* name, const WalkRules& rules) {
  // A stopped move's temporary or claim is a hidden name: only those need
  // the full test.
  if (walk_is_move_leftover(name)) return true;
  // Tested before the second pass drops unparked names, so a marker still stops its folder in that
  // pass.
  for (const std::string& marker : walk_marker_names()) {
    if (marker == name) return true;
  }
  if (rules.second_pass && !std::strstr(name, core::kParkMarker)) return false;
  return core::matches_ext_list(rules.extensions, name) || core::matches_ext_list(kArchiveExtensions, name);
}

platform::FileFilter walk_file_filter(const WalkRules* rules) {
  platform::FileFilter f;
  f.keep = [](const char* name, const void* context) {
    return walk_keeps_file(name, *static_cast<const WalkRules*>(context));
  };
  f.context = rules;
  return f;
}

// Made once: the walk asks for every file of a folder its threads may go on
// into.
const std::array<std::string, 2>& walk_marker_names() {
  // A local static is initialised once even when several threads list folders at the same time.
  static const std::array<std::string, 2> names = [] {
    const std::string family = std::string("_noscan.") + core::kFamilyWord;
    return std::array<std::string, 2>{family, family + core::kSystemTag};
  }();
  return names;
}

bool walk_is_marker(std::string_view name) {
  const std::array<std::string, 2>& markers = walk_marker_names();
  return name == markers[0] || name == markers[1];
}

size_t walk_batch(const platform::FolderEntries& entries, const WalkRules& rules, size_t first,
                  std::vector<ReadJob>* jobs) {
  size_t j = first;
  // The limit counts jobs, not entries, and includes what `jobs` already holds. With a limit of 2
  // and the files image, text, image, image from 0, the jobs are 0 and 2 and the result is 3.
  for (; j < entries.size() && !entries[j].is_dir && jobs->size() < rules.batch_most; ++j) {
    const ReadJob job = walk_job(entries, j, rules);
    if (job.reads()) jobs->push_back(job);
  }
  return j;
}

std::vector<ReadJob> walk_first_batch(const platform::FolderEntries& entries, const WalkRules& rules) {
  std::vector<ReadJob> jobs;
  size_t i = 0;
  for (; i < entries.size(); ++i) {
    const platform::ListedEntry& e = entries[i];
    if (e.is_dir) {
      if (walk_enters(e, rules)) return {};
      continue;
    }
    if (walk_job(entries, i, rules).reads()) break;
  }
  // Stops at the same places as walk_batch, even at a folder that is not entered.
  for (; i < entries.size() && !entries[i].is_dir && jobs.size() < rules.batch_most; ++i) {
    const ReadJob job = walk_job(entries, i, rules);
    if (job.reads()) jobs.push_back(job);
  }
  // A marker may sort after the images, so the whole listing is searched. Its name is enough here,
  // though the walk also needs it to open: at worst a read ahead is given up.
  for (size_t j = 0; j < entries.size(); ++j) {
    if (!entries[j].is_dir && walk_is_marker(entries.name(j))) return {};
  }
  return jobs;
}

FoldersAfter walk_folders_after(const platform::FolderEntries& entries, size_t at, const WalkRules& rules) {
  FoldersAfter after;
  for (size_t j = at + 1; j < entries.size() && !after.after_next; ++j) {
    const platform::ListedEntry& f = entries[j];
    if (walk_enters(f, rules)) {
      if (after.next) {
        after.after_next = entries.name(f);
      } else {
        after.next = entries.name(f);
      }
    } else if (!after.next && !f.is_dir &&
               (walk_job(entries, j, rules).reads() || walk_is_archive(entries.name(f)) ||
                walk_is_move_leftover(entries.name(f)))) {
      // The walk has a step to take here before the next folder.
      after.follows = false;
    }
  }
  return after;
}

bool walk_lists_ahead(const WalkRules& rules) { return rules.moves_nothing; }

bool walk_may_run_on(bool last_batch, const FoldersAfter& after, const WalkRules& rules) {
  // `follows` stays true when no folder comes next, so `next` must be tested as well.
  return last_batch && after.next && after.follows && rules.moves_nothing;
}

}  // namespace scan

// The folder walk and the dispatch of each file by its extension.
//
// Folders are walked through open folder handles: every name is looked up
// relative to the folder it is in, so reading a plain image costs an open, a
// read and a close, and no folder is made current just to be walked. Steps
// that work by bare names (the archive handlers, the rename engine, the join
// of multi-part images) still need their folder to be the current one; the
// walk makes it so only before such a step, once per folder, and leaves the
// caller's folder current again when it returns.
//
// The listing of a folder is taken whole and sorted before any entry is
// handled, so a file that the rename engine moves or parks during the walk is
// never met twice, and a listing that fails midway still has its entries
// handled once each. It holds only the folders and the files the walk can
// use, so a folder of other files costs neither memory nor a sort. Links to
// folders are never reported as folders, so the walk cannot loop.
//
// Plain images may be read ahead by a small pool of threads while the main
// thread identifies, reports and moves them in the listing's order. Every
// result goes through the main thread in that order, so the outputs are the
// same with one thread or eight; every step that changes the disk stays on
// the main thread. In list and scan runs a ZIP archive is read ahead too,
// whole, with the member its first pass will unpack; the main thread then
// handles it from those bytes. Other archives are read by the main thread.
// In those runs threads also open and list the next two folders the walk
// will enter while the walk is still in the one before them, and where the
// walk does nothing between a folder's last files and the next folder, the
// threads go on into that folder's first files.
// A read ahead is safe because no step of the walk writes to a name of the
// listing other than the file being handled: moves never replace, and a
// joined image gets a name that was free.
//
// The pool is scan/read_pool.h; what a batch reads, which folders come next
// and when a batch runs on are decided in scan/walk_policy.h.
#include "scan/walker.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/info_config.h"
#include "core/ext_match.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/system_tag.h"
#include "platform/platform.h"
#include "rename/move_leftovers.h"
#include "scan/archive_members.h"
#include "scan/found_image.h"
#include "scan/identify.h"
#include "scan/read_pool.h"
#include "scan/walk_policy.h"
#include "scan/zip_members.h"

namespace scan {
namespace {

// The most threads that read, the main thread one of them.
constexpr int kMaxReaders = 8;

// One folder on the walk's path: its handle, and an id by which the walk
// knows whether it is the current folder.
struct WalkFrame {
  platform::Folder folder;
  platform::UniqueFolder owned;  // where `folder` is this frame's own, not its caller's
  uint64_t id = 0;
  // The folder of `parent` the walk enters next (`after.next`), and whether
  // the walk does nothing in `parent` between this folder and that one.
  const WalkFrame* parent = nullptr;
  FoldersAfter after;
};


// Read once a walk: the driver changes only the pass, and only between
// walks.
WalkRules walk_rules(WalkState& w) {
  const core::Settings& o = w.ctx->settings;
  WalkRules rules;
  rules.extensions = config::effective_extensions(w.ctx->info);
  rules.second_pass = w.ctx->engine.second_pass;
  rules.enters_folders = o.walking.list_dirs || o.walking.scan_dirs || o.mode.move_to_temp;
  rules.moves_nothing = o.mode.list || o.mode.scan;
  rules.ctx = w.ctx;
  rules.batch_most = w.batch_most;
  return rules;
}

// Makes the frame's folder current, for a step that uses bare names.
[[nodiscard]] bool walk_be_in(WalkState& w, const WalkFrame& frame) {
  if (w.current_id == frame.id) return true;
  if (!platform::enter_folder(frame.folder).ok()) return false;
  w.current_id = frame.id;
  return true;
}

void dispatch_archive(WalkState& w, const char* name) {
  w.progress->archive_opened();
  if (core::matches_ext_list(".zip", name)) {
    handle_zip_archive(*w.ctx, name);
  } else if (core::matches_ext_list(".rar", name)) {
    handle_rar_archive(*w.ctx, name);
  } else if (core::matches_ext_list(".7z", name)) {
    handle_7z_archive(*w.ctx, name);
  } else {
    handle_gz_archive(*w.ctx, name);
  }
}

// --- the pool's lifetime ---

// The pool's threads: one fewer than the readers, since the main thread
// reads whatever no thread has begun when it needs a result. With a thread
// beside it for each core, it spun while it waited for their results, which
// cost a sixth more CPU time and no less wall time.
int pool_thread_count(WalkState& w) {
  const int readers = w.threads_wanted > 0 ? w.threads_wanted : static_cast<int>(platform::usable_cores());
  return std::min(readers, kMaxReaders) - 1;
}

// The pool, made at the first batch that wants one; null when a single
// thread reads or the blocks cannot be had.
ReadPool* pool_get(WalkState& w, const WalkRules& rules) {
  if (w.pool) return w.pool.get();
  // Asked at every batch while there is no pool: no call is made where the
  // main thread reads alone.
  const int n = pool_thread_count(w);
  if (n < 1) return nullptr;
  // The pool's threads wait awake only on cores no other work holds: on a
  // busy machine a spinning thread takes the core a reading one needs.
  const unsigned cores = platform::usable_cores();
  const unsigned others = platform::runnable_threads();
  const unsigned held = others > 1 ? std::min(cores, others - 1) : 0;  // the walk's own thread is one
  w.pool = ReadPool::make(n, cores - held, rules.moves_nothing);
  if (w.pool) w.pool->set_listing_rules(rules);
  return w.pool.get();
}

// Tells the threads to end. They end while the run goes on, and
// pool_release joins them later: ending them and freeing their stacks takes
// about a millisecond, which the reports' writing then covers.
void pool_stop(WalkState& w) {
  if (!w.pool) return;
  w.pool->stop();
  w.stopped = std::move(w.pool);
}

// Joins the threads of the stopped pool and frees it.
void pool_release(WalkState& w) {
  pool_stop(w);
  w.stopped.reset();
}

// --- plain images ---

// Reads one plain image on the main thread: straight into the image buffer
// when it is there and large enough for any image, else into the scratch
// block (the image buffer then gets the bytes once their size is known).
PlainRead plain_read_here(WalkState& w, const WalkFrame& frame, const char* name, bool link) {
  PlainRead r;
  uint8_t* dest = nullptr;
  core::ImageBuffer& buffer = w.ctx->buffer;
  if (buffer.present() && buffer.capacity() > kMaxImageSize) {
    dest = buffer.data();
  } else {
    if (!w.scratch) w.scratch = AlignedBlock(kReadCap);
    dest = w.scratch.bytes();
  }
  if (!dest) {
    r.rc = platform::Status::from_code(platform::kErrAccessDenied);
    return r;
  }
  r.rc = platform::read_entry(frame.folder, name, link, dest, kReadCap, &r.got);
  r.bytes = dest;
  return r;
}

[[nodiscard]] bool plain_handle(WalkState& w, const WalkFrame& frame, const char* name, bool link, const PlainRead& r,
                                bool whole = false);

// A file past every built-in size, where the run's list holds larger images:
// read again whole on the main thread, into the image buffer (rare: few
// lists hold such images, and few collections hold other files that large).
[[nodiscard]] bool plain_handle_large(WalkState& w, const WalkFrame& frame, const char* name, bool link) {
  const uint32_t cap = run_read_cap(w.ctx->table);
  w.ctx->buffer.ensure(w.ctx->log, cap);
  PlainRead r;
  r.bytes = w.ctx->buffer.data();
  if (!r.bytes) return true;  // "Oops. No memory!" has been shown; the file is skipped
  r.rc = platform::read_entry(frame.folder, name, link, w.ctx->buffer.data(), cap, &r.got);
  if (!r.rc.ok() || r.got < cap) return plain_handle(w, frame, name, link, r, true);
  core::log_message(w.ctx->log, "Unrecognized image size in %s\n", core::shown_name(name).c_str());
  return true;
}

// Identifies one plain image from its read. False when the walk of this
// folder must stop: its folder could not be made current for a bare-name step.
// `whole`: the read took every byte a listed image may have.
[[nodiscard]] bool plain_handle(WalkState& w, const WalkFrame& frame, const char* name, bool link, const PlainRead& r,
                                bool whole) {
  if (!r.rc.ok()) {
    core::log_message(w.ctx->log, "Cannot open %s\n", core::shown_name(name).c_str());
    w.ctx->log.mark_failure();
    return true;
  }
  const database::KnownTable& table = w.ctx->table;
  if (!whole && r.got >= kReadCap && run_read_cap(table) > kReadCap) return plain_handle_large(w, frame, name, link);
  if (!run_size_in_window(table, r.got)) {
    // No image has this size: the user hears so, and the buffer never grows
    // for a file larger than any image.
    core::log_message(w.ctx->log, "Unrecognized image size in %s\n", core::shown_name(name).c_str());
    return true;
  }
  // Only the join of a split image, and a digest no reading thread checked,
  // look at the bytes once the CRC is known. A reading thread keeps none
  // (and checks the digest itself), so for a join the file is read again
  // here: a few names in a collection.
  const bool may_join = core::matches_ext_list(".1.078", name);
  const bool digest = r.has_crc && r.digest == DigestCheck::kUnchecked && table.crc_needs_digest(r.crc);
  if (!r.bytes && (may_join || digest)) {
    return plain_handle(w, frame, name, link, plain_read_here(w, frame, name, link), whole);
  }
  w.ctx->buffer.ensure(w.ctx->log, r.got);
  uint8_t* buf = w.ctx->buffer.data();
  if (!buf) return true;  // "Oops. No memory!" has been shown; the file is skipped
  if (r.bytes && r.bytes != buf && (!r.has_crc || may_join || digest)) std::memcpy(buf, r.bytes, r.got);
  const core::Settings& o = w.ctx->settings;
  // Moves and the join name files by bare names.
  if ((o.counts_copies() || o.mode.move_to_temp || may_join) && !walk_be_in(w, frame)) return false;
  if (r.has_crc) {
    take_read_image(*w.ctx, 0, r.got, name, core::kPlainFile, r.crc, r.digest);
  } else {
    take_image(*w.ctx, 0, r.got, name, core::kPlainFile);
  }
  return true;
}

// A ZIP archive read whole (its bytes in `ahead`), or, where that failed,
// from disk. False as for plain_handle.
[[nodiscard]] bool zip_handle(WalkState& w, const WalkFrame& frame, const char* name, const ZipReadAhead& ahead) {
  if (!walk_be_in(w, frame)) return false;
  w.progress->archive_opened();
  if (ahead.bytes) {
    handle_zip_archive_read(*w.ctx, name, ahead);
  } else {
    handle_zip_archive(*w.ctx, name);
  }
  return true;
}

// --- folders ---

bool walk_entries(WalkState& w, const WalkFrame& frame, const platform::FolderEntries& entries, const WalkRules& rules);

bool walk_marker_in(const WalkFrame& frame, const platform::FolderEntries& entries) {
  for (const std::string& marker : walk_marker_names()) {
    for (const platform::ListedEntry& e : entries) {
      // Present when it can be opened for reading, as a user would expect.
      if (!e.is_dir && marker == entries.name(e) && platform::file_opens_at(frame.folder, marker)) return true;
    }
  }
  return false;
}

// A folder that can be entered but not listed still has its marker honoured.
bool walk_marker_behind(const WalkFrame& parent, const std::string& name) {
  for (const std::string& marker : walk_marker_names()) {
    if (platform::file_opens_at(parent.folder, name + platform::kSep + marker)) return true;
  }
  return false;
}

// One line for a folder that cannot be entered or listed; its files are
// passed over.
void walk_cannot_open(core::MessageLog& log, const std::string& folder, platform::Status code) {
  core::log_message(log, "Cannot open folder %s: %s\n", core::shown_name(folder).c_str(),
                    platform::error_text(code).c_str());
  log.mark_failure();
}

// Posts `next`, a folder of `parent` the walk will enter after the one it is
// entering, to be listed ahead; only where the pool is there already.
void walk_post_ahead(WalkState& w, const WalkFrame& parent, const char* next, const WalkRules& rules) {
  if (w.pool && next && walk_lists_ahead(rules)) w.pool->post_folder(parent.folder, parent.id, next);
}

// Adds to the batch under way, the last of `frame`, the first batch of the
// folder the walk enters next, once that folder is listed ahead; true when
// there is nothing more to try.
bool walk_chain_next(ReadPool* p, const WalkFrame& frame, const WalkRules& rules) {
  if (p->chained()) return true;
  if (!p->may_chain()) return false;  // tried again after the next result
  bool pending = false;
  const FolderListing* next = p->listed_folder(frame.parent->id, frame.after.next, &pending);
  if (!next) return !pending;
  if (!next->open_rc.ok()) return true;
  std::vector<ReadJob> jobs = walk_first_batch(next->entries, rules);
  if (jobs.size() >= kPoolMinBatch) p->chain(next->folder, next->entries, std::move(jobs));
  return true;
}

// Adds to the batch under way, which stopped at `end` short of the files up
// to the next folder, the batch of this folder that follows it: `*more`,
// which ends at `*more_end`. True when there is nothing more to try.
bool walk_chain_more(ReadPool* p, const WalkFrame& frame, const platform::FolderEntries& entries,
                     const WalkRules& rules, size_t end, std::vector<ReadJob>* more, size_t* more_end) {
  if (p->chained()) return true;
  if (!p->may_chain()) return false;
  more->clear();
  *more_end = walk_batch(entries, rules, end, more);
  if (more->size() >= kPoolMinBatch) p->chain(frame.folder, entries, *more);
  return true;
}

// Walks the folder `name` of `parent`; `after` holds the folders the walk
// will enter after it.
void walk_enter(WalkState& w, const WalkFrame& parent, const std::string& name, const FoldersAfter& after, const WalkRules& rules) {
  // Every folder is walked as ".", so the path shown is one level deep.
  std::string sub = ".";
  sub += platform::kSep;
  sub += name;
  std::string line = "Scanning ";
  line += core::shown_name(sub);
  line += platform::kSep;
  line += '*';
  line += rules.extensions;
  line += '\n';
  core::log_text(w.ctx->log, line);

  WalkFrame frame;
  frame.parent = &parent;
  frame.after = after;
  // A listing that fails, at the start or midway, ends this folder's walk
  // after the entries it delivered.
  FolderListing listing;
  if (!w.pool || !w.pool->take_folder(parent.id, name, &listing)) {
    listing.open_rc = platform::open_subfolder(parent.folder, name, &listing.folder);
    if (listing.open_rc.ok()) {
      listing.list_rc = platform::list_open_folder(listing.folder, &listing.entries, walk_file_filter(&rules));
    }
  }
  frame.owned = std::move(listing.folder);
  frame.folder = frame.owned;
  walk_post_ahead(w, parent, after.next, rules);
  walk_post_ahead(w, parent, after.after_next, rules);
  if (!listing.open_rc.ok()) {
    // Searchable but not readable: the marker inside still counts.
    if (listing.open_rc.is(platform::kErrAccessDenied) && walk_marker_behind(parent, name)) {
      core::log_text(w.ctx->log, "Skipping " + core::shown_name(sub) + " (noscan file found)\n");
    } else {
      walk_cannot_open(w.ctx->log, sub, listing.open_rc);
    }
    return;
  }
  frame.id = w.next_id++;
  if (walk_marker_in(frame, listing.entries)) {
    core::log_text(w.ctx->log, "Skipping " + core::shown_name(sub) + " (noscan file found)\n");
  } else {
    if (!listing.list_rc.ok()) walk_cannot_open(w.ctx->log, sub, listing.list_rc);
    (void)walk_entries(w, frame, listing.entries, rules);
  }
  if (w.pool) w.pool->drop_chained(frame.folder);
}

// Walks one listed folder. False when it stopped early.
bool walk_entries(WalkState& w, const WalkFrame& frame, const platform::FolderEntries& entries, const WalkRules& rules) {
  ReadPool* pool = nullptr;  // set while a batch runs in the pool
  size_t batch_pos = 0;      // next batch position the walk takes
  size_t batch_size = 0;
  size_t batch_end = 0;  // entries index where the batch ends
  // The batch's jobs, in the listing's order, and the next the walk takes;
  // a file of the batch's entries that is none of them has no job.
  std::vector<ReadJob> batch;
  size_t batch_next = 0;
  bool capped = false;  // the batch stopped at its most jobs, short of the next folder
  // The batch of this folder chained on to a capped one, and where it ends.
  std::vector<ReadJob> more;
  size_t more_end = 0;
  bool chain_tried = true;  // the next batch was added, or cannot be
  bool ok = true;
  for (size_t i = 0; i < entries.size() && ok; ++i) {
    const platform::ListedEntry& e = entries[i];
    const char* name = entries.name(e);
    if (e.is_dir) {
      if (walk_enters(e, rules)) walk_enter(w, frame, name, walk_folders_after(entries, i, rules), rules);
      continue;
    }
    if (walk_is_move_leftover(name)) {
      // What a stopped move across file systems left is no image: a
      // temporary goes, a claimed source gets its name back (in a run that
      // may move files; a list or a scan renames nothing).
      ok = walk_be_in(w, frame);
      const journal::Journal& journal = *w.ctx->engine.journal;
      if (ok && !renaming::drop_if_move_leftover(journal, name) && !rules.moves_nothing) {
        (void)renaming::restore_if_move_claim(journal, name);
      }
      continue;
    }
    if (rules.second_pass && !walk_is_parked(name)) continue;
    w.progress->file_seen();
    ReadJob job;
    if (batch_next < batch.size() && batch[batch_next].entry == i) {
      job = batch[batch_next++];
    } else if (i >= batch_end) {
      job = walk_job(entries, i, rules);
    }
    if (!job.reads()) {
      if (walk_is_archive(name)) {
        ok = walk_be_in(w, frame);
        if (ok) dispatch_archive(w, name);
      }
      continue;
    }
    if (i >= batch_end) {
      if (!more.empty() && more[0].entry == i) {
        batch.swap(more);
        batch_end = more_end;
      } else {
        batch.clear();
        batch_end = walk_batch(entries, rules, i, &batch);
      }
      more.clear();
      batch_next = 1;
      batch_pos = 0;
      batch_size = batch.size();
      capped = batch.size() == rules.batch_most && batch_end < entries.size() && !entries[batch_end].is_dir;
      pool = batch.size() >= kPoolMinBatch ? pool_get(w, rules) : nullptr;
      if (pool && !pool->take_chained(frame.folder, batch, &batch_pos, &batch_size)) {
        pool->start(frame.folder, entries, batch);
      }
      chain_tried = !pool || (!capped && !walk_may_run_on(batch_end == entries.size(), frame.after, rules));
    }
    if (pool) {
      const ReadPool::Result& read = pool->wait(batch_pos);
      ok = job.zip ? zip_handle(w, frame, name, read.zip) : plain_handle(w, frame, name, e.link, read.plain);
      pool->done(batch_pos);
      if (!chain_tried) {
        chain_tried = capped ? walk_chain_more(pool, frame, entries, rules, batch_end, &more, &more_end)
                             : walk_chain_next(pool, frame, rules);
      }
      if (++batch_pos == batch_size) pool = nullptr;
    } else if (job.zip) {
      ZipReadAhead here;
      if (!w.archive_scratch) w.archive_scratch = AlignedBlock(kZipReadAheadCap);
      (void)read_zip_whole(frame.folder, name, e.link, w.archive_scratch.bytes(), &here);
      ok = zip_handle(w, frame, name, here);
    } else {
      ok = plain_handle(w, frame, name, e.link, plain_read_here(w, frame, name, e.link));
    }
  }
  if (pool) pool->abandon();
  if (w.pool) {
    // A batch of this folder chained on but never reached reads from this
    // listing, which goes once the walk is over.
    w.pool->drop_chained(frame.folder);
    w.pool->finish_taken_over();
    w.pool->drop_folders(frame.id);
  }
  return ok;
}

}  // namespace

void walk_folder(WalkState& w, const char* folder, const WalkContext& ctx) {
  core::Progress none;
  walk_folder(w, folder, ctx, none);
}

void walk_folder(WalkState& w, const char* folder, const WalkContext& ctx, core::Progress& progress) {
  pool_release(w);  // an earlier walk's
  w.ctx = &ctx;
  const WalkRules rules = walk_rules(w);
  // The caller's folder, to be made current again at the end.
  WalkFrame home;
  if (const platform::Status rc = platform::open_folder(".", &home.owned); !rc.ok()) {
    walk_cannot_open(w.ctx->log, folder, rc);
    return;
  }
  home.folder = home.owned;
  home.id = w.next_id++;
  w.current_id = home.id;
  WalkFrame root;
  const bool here = std::strcmp(folder, ".") == 0;
  if (here) {
    root.folder = home.folder;
    root.id = home.id;
  } else if (const platform::Status rc = platform::open_folder(folder, &root.owned); !rc.ok()) {
    walk_cannot_open(w.ctx->log, folder, rc);
  } else {
    root.folder = root.owned;
    root.id = w.next_id++;
  }
  if (root.id != 0) {
    w.progress = &progress;
    platform::FolderEntries entries;
    if (const platform::Status rc = platform::list_open_folder(root.folder, &entries, walk_file_filter(&rules)); !rc.ok()) {
      walk_cannot_open(w.ctx->log, folder, rc);
    }
    (void)walk_entries(w, root, entries, rules);
    w.progress = nullptr;
    root.owned.reset();
  }
  pool_stop(w);
  if (w.current_id != home.id) (void)platform::enter_folder(home.folder);
  home.owned.reset();
  w.current_id = 0;
  w.ctx = nullptr;
}

void set_read_threads(WalkState& w, int count) { w.threads_wanted = count; }

void end_walks(WalkState& w) { pool_release(w); }

}  // namespace scan

// The run driver: parses the command line, decides the one run mode, prepares
// the shared state, runs the mode, writes the reports, and returns the exit
// status: 0 on every path, unless the environment asks for one that tells a
// refused command line and a run that failed at something apart.
#include "app/run_driver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/info_box.h"
#include "app/program_dir.h"
#include "app/session.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/progress.h"
#include "core/system_tag.h"
#include "app/usage.h"
#include "config/audits.h"
#include "config/info_config.h"
#include "database/dat_list.h"
#include "database/have_state.h"
#include "database/known_roms.h"
#include "database/mess_export.h"
#include "database/reports.h"
#include "journal/journal.h"
#include "journal/undo.h"
#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "scan/found_image.h"
#include "scan/walker.h"

namespace app {
namespace {

constexpr uint32_t kWalkBufferSize = 0x18000;

constexpr int kStatusRefused = 2;
constexpr int kStatusFailed = 1;

// Scripts opt in with TROVCOCO_STATUS=1; every other run keeps the 0 that
// users of the program have always had.
bool driver_status_wanted() {
  const char* v = std::getenv("TROVCOCO_STATUS");
  return v && std::string(v) == "1";
}

int driver_status(bool wanted, int status) { return wanted ? status : 0; }

void driver_finish(Session& session) {
  scan::close_scan_listing(&session.found);
  session.log.close();
  session.box.wait();
  std::fflush(stdout);
  std::fflush(stderr);
}

void driver_usage(core::MessageLog& log, const core::Settings& settings, const database::KnownTable& table) {
  print_usage(stdout);  // the banner inside the usage goes to standard output
  database::print_statistics(log, table, settings);
}

// The word a run that can move files is journaled under; null for the runs
// that move nothing (list and scan).
const char* driver_journal_mode(const core::Settings& o) {
  if (o.mode.move_to_temp) return "moveit";
  if (!o.mode.rename || o.mode.list) return nullptr;
  if (o.mode.inplace) return "inplace";
  return o.mode.move ? "move" : "rename";
}

// How long a walk goes before its progress line shows: about a second, so a
// short run prints nothing more. Tests shorten it with
// TROVCOCO_PROGRESS_DELAY_MS.
std::chrono::milliseconds driver_progress_delay() {
  const char* v = std::getenv("TROVCOCO_PROGRESS_DELAY_MS");
  if (!v || *v < '0' || *v > '9') return std::chrono::milliseconds(1000);
  return std::chrono::milliseconds(std::strtol(v, nullptr, 10));
}

void driver_walk(Session& session, const std::vector<std::string>& words) {
  const core::Settings& opts = session.settings;
  database::KnownTable& table = session.table;
  // For benchmarks and tests: the number of reading threads (the outputs
  // are the same whatever it is).
  if (const char* threads = std::getenv("TROVCOCO_THREADS")) {
    scan::set_read_threads(session.walk, static_cast<int>(std::strtol(threads, nullptr, 10)));
  }
  const bool show_progress = !opts.logging.quiet && platform::status_line_possible();
  // The box's lines come first, never across the progress line.
  if (show_progress) session.box.wait();
  core::Progress progress(show_progress, driver_progress_delay(), &session.found.identified);
  const char* journal_mode = driver_journal_mode(opts);
  // Another moving run in this folder: this one changes nothing, reports
  // included.
  if (journal_mode && !opts.mode.preview &&
      !journal::begin_run(session.journal, journal_mode, words, renaming::temp_folder())) {
    return;
  }
  session.buffer.ensure(session.log, kWalkBufferSize);
  const scan::WalkContext ctx{opts, session.log, session.info, table, session.found, session.engine, session.buffer};
  if (session.buffer.present()) {
    core::log_message(session.log, "Scanning .%c*%s\n", platform::kSep, session.info.extension_list.c_str());
    scan::walk_folder(session.walk, ".", ctx, progress);
    if (session.engine.second_pass_needed) {
      (void)platform::set_current_dir(session.files.places.start_dir);
      session.engine.second_pass = true;
      scan::walk_folder(session.walk, ".", ctx, progress);
    }
  } else {
    core::log_message(session.log, "Failed to get memory buffers\n");
  }
  progress.end();  // the terminal then shows what it would without it
  if (journal_mode && !opts.mode.preview) journal::end_run(session.journal);
  session.buffer.release();
  if (opts.counts_copies()) {
    database::write_miss_report(session.log, table, session.info);
    database::write_have_report(session.log, table, opts);
  }
  // Only now: the walk's threads have ended while the reports were written.
  scan::end_walks(session.walk);
}

}  // namespace

int run_trov(int argc, const char* const* argv) {
  core::Settings parsed;
  std::vector<std::string> messages;
  const bool accepted = core::parse_options(argc, argv, &parsed, &messages);
  Session session(parsed);
  const core::Settings& opts = session.settings;
  database::KnownTable& table = session.table;
  for (const std::string& m : messages) core::log_text(session.log, m);
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  const bool status_wanted = driver_status_wanted();

  if (opts.mode.show_help) {
    print_help(stdout);
    driver_finish(session);
    return 0;
  }
  if (!accepted || core::count_modes(opts) == 0) {
    driver_usage(session.log, opts, table);
    driver_finish(session);
    return driver_status(status_wanted, kStatusRefused);
  }
  if (core::count_modes(opts) > 1) {
    print_usage(opts.mode.banner_only ? stdout : stderr);
    std::fflush(stdout);
    std::fputs("Cannot use more than one of 'scan', 'list' or 'rename'\n", stderr);
    std::fputs("and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n", stderr);
    driver_finish(session);
    return driver_status(status_wanted, kStatusRefused);
  }

  print_banner(opts.mode.banner_only ? stdout : stderr);
  if (opts.mode.banner_only) {
    driver_finish(session);
    return 0;
  }
  // A collector's list is the known table of this run. One that cannot be
  // used stops the run here, before anything is made or changed.
  std::string dat_duplicates;
  if (!opts.dat_file.empty()) {
    database::DatList list;
    database::DatError error;
    if (!database::read_dat_file(opts.dat_file, &list, &error)) {
      std::fflush(stdout);
      std::fputs(database::dat_error_line(opts.dat_file, error).c_str(), stderr);
      driver_finish(session);
      return driver_status(status_wanted, kStatusFailed);
    }
    dat_duplicates = database::dat_duplicates_line(opts.dat_file, list);
    table = database::KnownTable::from_dat(std::move(list), opts.dat_file);
    session.files.state_name = core::list_state_name(opts.dat_file);
  }
  std::fflush(stdout);
  (void)session.box.start(session.log);

  std::string start;
  if (!platform::get_current_dir(&start).ok()) start = ".";
  session.files.places.start_dir = start;
  // From here on a preview changes nothing: not even the state folder is made.
  if (opts.mode.preview) journal::begin_preview(session.journal, start);
  find_program_dir(&session.files.places);
  config::read_info_config(session.log, &session.info, opts.config_section);
  if (!dat_duplicates.empty()) core::log_text(session.log, dat_duplicates);
  database::load_known_state(session.log, table, opts);
  database::print_statistics(session.log, table, opts);

  if (opts.mode.mess_export) {
    database::export_mess_crcs(session.log, table, opts);
  } else if (opts.mode.audit) {
    config::run_audits(session.log, opts, &session.info, table.names());
  } else if (opts.mode.undo) {
    (void)journal::run_undo(session.log, opts.mode.undo_preview, words, renaming::temp_folder());
  } else {
    driver_walk(session, words);
  }
  (void)platform::set_current_dir(session.files.places.start_dir);
  driver_finish(session);
  return driver_status(status_wanted, session.log.had_failure() ? kStatusFailed : 0);
}

}  // namespace app

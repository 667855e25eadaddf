// Option recognition. Words are not matched whole: each argument is measured
// and a fixed series of tests looks at its length and at letters in fixed
// positions (case-folded); every test that fits takes effect. That is why
// "ren" is rename and "sepn" also switches scan mode on.
#include "core/options.h"

#include <cstring>

namespace core {
namespace {

// Upper-case of the character at 1-based position `pos`, or 0 past the end.
char opt_at(const char* arg, size_t len, size_t pos) {
  if (pos == 0 || pos > len) return 0;
  char c = arg[pos - 1];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c;
}

char opt_raw(const char* arg, size_t len, size_t pos) {
  if (pos == 0 || pos > len) return 0;
  return arg[pos - 1];
}

// "help" in any letter case, as every other word may be written.
bool opt_is_help(const char* arg, size_t len) {
  return len == 4 && opt_at(arg, len, 1) == 'H' && opt_at(arg, len, 2) == 'E' && opt_at(arg, len, 3) == 'L' &&
         opt_at(arg, len, 4) == 'P';
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Settings* o,
                   std::vector<std::string>* messages) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const size_t L = std::strlen(a);
    int count = 0;
    auto at = [&](size_t pos) { return opt_at(a, L, pos); };

    // The words every command-line user and packaging tool tries first,
    // matched whole. No other word starts with a dash, and no letter test
    // below fits a word beginning with H, so none of them changes meaning
    // and no mistyped "help" becomes one.
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0 || opt_is_help(a, L)) {
      o->mode.show_help = true;
      continue;
    }
    if (std::strcmp(a, "--version") == 0) { o->mode.banner_only = true; continue; }

    if (L == 7 && at(1) == 'L' && at(7) == 'S') { o->logging.log_msgs = true; ++count; }
    if (L == 7 && at(1) == 'V' && at(7) == 'N') { o->mode.banner_only = true; ++count; }
    if ((L == 4 || L == 5) && at(1) == 'L') {
      o->mode.list = true;
      if (L == 5 && at(5) == 'D') o->walking.list_dirs = true;
      if (L == 4 || at(5) == 'D') ++count;
    }
    if (L >= 3 && L <= 6 && at(1) == 'R' && at(3) == 'N') { o->mode.rename = true; ++count; }
    if (L == 4 && at(1) == 'D' && at(4) == 'S') { o->mode.dirs = true; ++count; }
    if (L == 4 && at(1) == 'D' && at(4) == 'P') { o->walking.deep = true; ++count; }
    if (L >= 4 && at(1) == 'S' && at(4) == 'N') {
      o->mode.scan = true;
      size_t decide = 5;
      if (L >= 5 && at(5) == 'N') {
        o->walking.scan_new = true;
        decide = 8;
      }
      if (at(decide) == 'D') o->walking.scan_dirs = true;
      ++count;
    }
    if (L >= 1 && at(1) == 'Q') { o->logging.quiet = true; ++count; }
    if ((L == 5 || L == 6) && at(1) == 'A' && at(5) == 'T') {
      o->mode.audit = true;
      if (L == 5) {
        o->audits.audit1 = true;
      } else {
        switch (opt_raw(a, L, 6)) {
          case '1': o->audits.audit1 = true; break;
          case '2': o->audits.audit2 = true; break;
          case '3': o->audits.audit3 = true; break;
          case '4': o->audits.audit4 = true; break;
          case '5': o->audits.audit5 = true; break;
          default: break;
        }
      }
      ++count;
    }
    if (L == 4 && at(1) == 'N' && at(4) == 'B') { o->reports.nodb = true; ++count; }
    if (L == 4 && at(1) == 'S' && at(3) == 'P') {
      o->names.sep = true;
      o->names.sep_char = opt_raw(a, L, 4);
      ++count;
    }
    if (L == 7 && at(1) == 'F' && at(7) == '3') { o->names.force63 = true; o->names.force_xbox = false; ++count; }
    if (L == 9 && at(1) == 'F' && at(6) == 'X') { o->names.force_xbox = true; o->names.force63 = false; ++count; }
    if (L == 5 && at(1) == 'N' && at(5) == 'P') { o->names.sep = true; o->names.nosep = true; ++count; }
    if (L >= 7 && at(1) == 'C' && at(7) == 'S') {
      o->logging.changes = true;
      if (L >= 8 && at(8) == 'N') {
        o->logging.changes_all = false;
        if (L == 11 && at(11) == '-') o->logging.changes_reverse = true;
      }
      if (L == 8 && at(8) == '-') o->logging.changes_reverse = true;
      ++count;
    }
    if (L == 7 && at(1) == 'C' && at(7) == 'T') {
      messages->push_back("Cannot convert this system to other formats\n");
    }
    if (L >= 4 && at(1) == 'M' && at(2) == 'O') {
      o->mode.move = true;
      o->mode.rename = true;
      if (L == 6 && at(5) == 'I') {
        o->mode.move_to_temp = true;
        o->mode.scan = true;
        o->walking.scan_dirs = true;
        o->mode.rename = false;
      }
      ++count;
    }
    if (L == 9 && at(1) == 'M' && at(9) == 'S') { o->mode.mess_export = 1; ++count; }
    if (L == 11 && at(1) == 'M' && at(5) == 'C') { o->mode.mess_export = 1; o->reports.mess_full_names = true; ++count; }
    if (L == 7 && at(1) == 'I' && at(7) == 'E') { o->mode.rename = true; o->mode.inplace = true; ++count; }
    if (L == 6 && at(1) == 'C' && at(6) == 'G' && i + 1 < argc && argv[i + 1][0] != '\0') {
      // The bracketed name must fit the section field; a longer one is not
      // taken, so the word counts for nothing and is refused below.
      size_t n = std::strlen(argv[i + 1]);
      if (n + 3 <= kConfigSectionSize) {
        o->config_section = std::string("[") + argv[i + 1] + "]";
        ++i;
        ++count;
      }
    }

    // "dat FILE": no other word has three letters and starts with D.
    if (L == 3 && at(1) == 'D' && at(2) == 'A' && at(3) == 'T' && i + 1 < argc && argv[i + 1][0] != '\0') {
      o->dat_file = argv[i + 1];
      ++i;
      ++count;
    }
    if (L == 4 && at(1) == 'U' && at(4) == 'O') { o->mode.undo = true; ++count; }
    if (L == 7 && at(1) == 'P' && at(7) == 'W') { o->mode.preview = true; ++count; }

    if (count == 0) {
      messages->push_back(std::string("\n\nOption '") + a + "' is unknown\n\n");
      return false;
    }
  }

  // "undo list" previews the undo; list does not count as a mode of its own.
  if (o->mode.undo && o->mode.list && !o->walking.list_dirs) {
    o->mode.list = false;
    o->mode.undo_preview = true;
  }
  // A preview is of a run that moves files; beside any other mode it is a
  // conflict, as the other mode would run for real.
  const bool preview_misplaced = o->mode.preview && !o->mode.rename && !o->mode.move_to_temp && count_modes(*o) > 0;
  if ((o->names.sep_char != ' ' && o->names.nosep) || (o->mode.dirs && o->mode.inplace) || (o->mode.move && o->mode.inplace) || preview_misplaced) {
    o->mode.mess_export = 2;
  }
  return true;
}

int count_modes(const Settings& o) {
  return (o.mode.list ? 1 : 0) + o.mode.mess_export + (o.mode.audit ? 1 : 0) + (o.mode.scan ? 1 : 0) +
         (o.mode.rename ? 1 : 0) + (o.mode.banner_only ? 1 : 0) + (o.mode.undo ? 1 : 0);
}

}  // namespace core

// Option recognition. Words are not matched whole: each argument is measured
// and a fixed series of tests looks at its length and at letters in fixed
// positions (case-folded); every test that fits takes effect. That is why
// "ren" is rename and "sepn" also switches scan mode on.
#include "core/options.h"

#include <cstring>

namespace core {
namespace {

struct OptionsState {
  RunOptions opts;
};
OptionsState g_options;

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

bool parse_options(int argc, const char* const* argv, RunOptions* o,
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
      o->show_help = true;
      continue;
    }
    if (std::strcmp(a, "--version") == 0) { o->banner_only = true; continue; }

    if (L == 7 && at(1) == 'L' && at(7) == 'S') { o->log_msgs = true; ++count; }
    if (L == 7 && at(1) == 'V' && at(7) == 'N') { o->banner_only = true; ++count; }
    if ((L == 4 || L == 5) && at(1) == 'L') {
      o->list = true;
      if (L == 5 && at(5) == 'D') o->list_dirs = true;
      if (L == 4 || at(5) == 'D') ++count;
    }
    if (L >= 3 && L <= 6 && at(1) == 'R' && at(3) == 'N') { o->rename = true; ++count; }
    if (L == 4 && at(1) == 'D' && at(4) == 'S') { o->dirs = true; ++count; }
    if (L == 4 && at(1) == 'D' && at(4) == 'P') { o->deep = true; ++count; }
    if (L >= 4 && at(1) == 'S' && at(4) == 'N') {
      o->scan = true;
      size_t decide = 5;
      if (L >= 5 && at(5) == 'N') {
        o->scan_new = true;
        decide = 8;
      }
      if (at(decide) == 'D') o->scan_dirs = true;
      ++count;
    }
    if (L >= 1 && at(1) == 'Q') { o->quiet = true; ++count; }
    if ((L == 5 || L == 6) && at(1) == 'A' && at(5) == 'T') {
      o->audit = true;
      if (L == 5) {
        o->audit1 = true;
      } else {
        switch (opt_raw(a, L, 6)) {
          case '1': o->audit1 = true; break;
          case '2': o->audit2 = true; break;
          case '3': o->audit3 = true; break;
          case '4': o->audit4 = true; break;
          case '5': o->audit5 = true; break;
          default: break;
        }
      }
      ++count;
    }
    if (L == 4 && at(1) == 'N' && at(4) == 'B') { o->nodb = true; ++count; }
    if (L == 4 && at(1) == 'S' && at(3) == 'P') {
      o->sep = true;
      o->sep_char = opt_raw(a, L, 4);
      ++count;
    }
    if (L == 7 && at(1) == 'F' && at(7) == '3') { o->force63 = true; o->force_xbox = false; ++count; }
    if (L == 9 && at(1) == 'F' && at(6) == 'X') { o->force_xbox = true; o->force63 = false; ++count; }
    if (L == 5 && at(1) == 'N' && at(5) == 'P') { o->sep = true; o->nosep = true; ++count; }
    if (L >= 7 && at(1) == 'C' && at(7) == 'S') {
      o->changes = true;
      if (L >= 8 && at(8) == 'N') {
        o->changes_all = false;
        if (L == 11 && at(11) == '-') o->changes_reverse = true;
      }
      if (L == 8 && at(8) == '-') o->changes_reverse = true;
      ++count;
    }
    if (L == 7 && at(1) == 'C' && at(7) == 'T') {
      messages->push_back("Cannot convert this system to other formats\n");
    }
    if (L >= 4 && at(1) == 'M' && at(2) == 'O') {
      o->move = true;
      o->rename = true;
      if (L == 6 && at(5) == 'I') {
        o->move_to_temp = true;
        o->scan = true;
        o->scan_dirs = true;
        o->rename = false;
      }
      ++count;
    }
    if (L == 9 && at(1) == 'M' && at(9) == 'S') { o->mess_export = 1; ++count; }
    if (L == 11 && at(1) == 'M' && at(5) == 'C') { o->mess_export = 1; o->mess_full_names = true; ++count; }
    if (L == 7 && at(1) == 'I' && at(7) == 'E') { o->rename = true; o->inplace = true; ++count; }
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
    if (L == 4 && at(1) == 'U' && at(4) == 'O') { o->undo = true; ++count; }
    if (L == 7 && at(1) == 'P' && at(7) == 'W') { o->preview = true; ++count; }

    if (count == 0) {
      messages->push_back(std::string("\n\nOption '") + a + "' is unknown\n\n");
      return false;
    }
  }

  // "undo list" previews the undo; list does not count as a mode of its own.
  if (o->undo && o->list && !o->list_dirs) {
    o->list = false;
    o->undo_preview = true;
  }
  // A preview is of a run that moves files; beside any other mode it is a
  // conflict, as the other mode would run for real.
  const bool preview_misplaced = o->preview && !o->rename && !o->move_to_temp && count_modes(*o) > 0;
  if ((o->sep_char != ' ' && o->nosep) || (o->dirs && o->inplace) || (o->move && o->inplace) || preview_misplaced) {
    o->mess_export = 2;
  }
  return true;
}

int count_modes(const RunOptions& o) {
  return (o.list ? 1 : 0) + o.mess_export + (o.audit ? 1 : 0) + (o.scan ? 1 : 0) +
         (o.rename ? 1 : 0) + (o.banner_only ? 1 : 0) + (o.undo ? 1 : 0);
}

const RunOptions& run_options() { return g_options.opts; }
void set_run_options(const RunOptions& opts) { g_options.opts = opts; }
void reset_run_options() { g_options = OptionsState{}; }

}  // namespace core

// What both platform layers share. A move's temporary copy has the same
// names on every platform, so a copy left by a stopped run is recognised
// whichever build meets it.
#include "platform/platform_common_internal.h"

#include "platform/platform.h"

namespace platform {
namespace {

// ".TrovMove<k>.part" and an ellipsis in UTF-8. The bytes above 0x7F are
// what no extension list can hold; the leading dot hides the file from a
// walk.
constexpr const char kTempPrefix[] = ".TrovMove";
constexpr const char kTempSuffix[] = ".part\xE2\x80\xA6";

// The status line's terminal, asked once, and what is on it. Only the main
// thread draws and writes while a status line may be up.
struct StatusLine {
  bool err_terminal = false;  // status_line_possible() said yes
  bool out_terminal = false;  // standard output goes to a terminal too
  bool shown = false;
  bool line_open = false;  // the program's last text there ended inside a line
};
StatusLine g_status;

}  // namespace

std::string move_temporary_name(int k) { return kTempPrefix + std::to_string(k) + kTempSuffix; }

bool is_move_temporary(const std::string& name) {
  const size_t pre = sizeof kTempPrefix - 1;
  const size_t suf = sizeof kTempSuffix - 1;
  if (name.size() <= pre + suf || name.compare(0, pre, kTempPrefix) != 0 ||
      name.compare(name.size() - suf, suf, kTempSuffix) != 0) {
    return false;
  }
  for (size_t i = pre; i < name.size() - suf; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

// Both layers open streams through the three-argument form.
std::FILE* open_file(const std::string& path, const char* mode) {
  int error = kOk;
  return open_file(path, mode, &error);
}

bool status_line_possible() {
  g_status.err_terminal = term_is_terminal(2);
  g_status.out_terminal = g_status.err_terminal && term_is_terminal(1);
  return g_status.err_terminal;
}

void status_line_show(const std::string& text) {
  // A rewrite would overwrite the start of the unfinished line.
  if (!g_status.err_terminal || g_status.line_open) return;
  term_put_line(text);
  g_status.shown = true;
}

void status_line_erase() {
  if (!g_status.shown) return;
  term_clear_line();
  g_status.shown = false;
}

void status_line_yield(std::FILE* stream, std::string_view text) {
  if (!g_status.err_terminal || text.empty()) return;
  if (stream != stderr && !(stream == stdout && g_status.out_terminal)) return;
  status_line_erase();
  g_status.line_open = text.back() != '\n';
}

}  // namespace platform

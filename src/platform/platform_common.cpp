// What both platform layers share: the names of a move's temporaries and
// claims, the same on every platform so that what a stopped run left is
// recognised whichever build meets it, and the move across file systems,
// built from each layer's steps.
#include "platform/platform_common_internal.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_fault_internal.h"

namespace platform {
namespace {

// ".TrovMove<k>.part" and an ellipsis in UTF-8. The bytes above 0x7F are
// what no extension list can hold; the leading dot hides the file from a
// walk.
constexpr const char kTempPrefix[] = ".TrovMove";
constexpr const char kTempSuffix[] = ".part\xE2\x80\xA6";
// "." + the source's name + ".TrovClaim" and an ellipsis, for the same
// reasons.
constexpr const char kClaimSuffix[] = ".TrovClaim\xE2\x80\xA6";

// Windows takes "/" between levels too; POSIX only "/".
bool is_separator(char c) { return c == kSep || (kSep == '\\' && c == '/'); }

// A claimed source, let go of whichever way the move ends.
struct ClaimHold {
  ClaimedSource source;
  ClaimHold() = default;
  ClaimHold(const ClaimHold&) = delete;
  ClaimHold& operator=(const ClaimHold&) = delete;
  ~ClaimHold() { os_close_claimed(&source); }
};

// Makes a fresh temporary in `folder` (a folder_part) that is a durable copy
// of the claimed source; its path goes to `temp`. A taken name is a stale
// temporary of a stopped run: the next number is tried.
Status copy_claimed(const ClaimedSource& source, const std::string& folder, std::string* temp) {
  for (int k = 0; k < kMoveTemporaryTries; ++k) {
    std::string path = folder + move_temporary_name(k);
    const Status rc = os_make_temp_copy(source, path);
    if (rc.is(kErrAlreadyExists)) continue;
    if (rc.ok()) *temp = std::move(path);
    return rc;
  }
  return os_code_io();
}

// A move across file systems, from the claim to the removal of the claim.
Status move_across(const std::string& from, const std::string& to) {
  // A taken name is said at once, before anything is claimed or copied;
  // the no-replace rename at the end still decides.
  if (os_check_taken(to)) return Status::from_code(kErrAlreadyExists);
  const std::string claim = move_claim_path(from);
  ClaimHold held;
  Status rc = os_claim_source(from, claim, &held.source);
  // A claim name that is taken (a stopped run's, not given back yet) or
  // that lies on another file system than its source (a mount on the
  // file) is no target the caller asked about: the file stays.
  if (rc.is(kErrAlreadyExists) || rc.is(kCrossDevice)) return os_code_busy();
  if (!rc.ok()) return rc;
  std::string temp;
  rc = copy_claimed(held.source, folder_part(to), &temp);
  if (rc.ok()) {
    rc = os_rename_noreplace(temp, to);
    if (!rc.ok()) {
      // A name taken meanwhile is reported as taken; the copy goes.
      os_drop(temp);
      if (rc.is(kCrossDevice)) rc = os_code_busy();
    }
  }
  if (rc.ok()) {
    rc = os_remove_claimed(&held.source, claim);
    if (rc.ok()) return rc;
    // The claim could not be removed, or is no longer the file copied:
    // the copy goes, so the file exists once.
    os_drop(to);
  }
  os_give_back_claimed(&held.source, claim, from);
  return rc;
}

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

std::string folder_part(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (is_separator(path[i - 1])) return path.substr(0, i);
  }
  return std::string();
}

std::string move_claim_path(const std::string& path) {
  const std::string folder = folder_part(path);
  return folder + "." + path.substr(folder.size()) + kClaimSuffix;
}

bool is_move_claim(const std::string& name, std::string* original) {
  const size_t suf = sizeof kClaimSuffix - 1;
  if (name.size() <= 1 + suf || name[0] != '.' || name.compare(name.size() - suf, suf, kClaimSuffix) != 0) {
    return false;
  }
  std::string inner = name.substr(1, name.size() - 1 - suf);
  if (inner == "." || inner == "..") return false;
  for (char c : inner) {
    if (is_separator(c)) return false;
  }
  *original = std::move(inner);
  return true;
}

Status restore_move_claim(const std::string& path) {
  const std::string claim = move_claim_path(path);
  Status rc = os_check_file_or_link(claim);
  if (!rc.ok()) return rc;
  rc = os_rename_noreplace(claim, path);
  return rc.is(kCrossDevice) ? os_code_busy() : rc;
}

Status move_file(const std::string& from, const std::string& to) {
  if (view_on()) return view_move(from, to);
  if (int f = fault_take(FaultOp::kMove)) return Status::from_code(f);
  // The switch lets a test take the path across file systems on one.
  const Status rc =
      fault_take(FaultOp::kMoveAcross) ? Status::from_code(kCrossDevice) : os_rename_noreplace(from, to);
  return rc.is(kCrossDevice) ? move_across(from, to) : rc;
}

// Names are ordered by their bytes, as unsigned values, on every system:
// runs are reproducible, and a name the walk renames never comes round again.
// The names are compared eight bytes at a time, so eight bytes past the
// end of the last one stay readable (and zero).
constexpr size_t kNameSlack = 8;

bool FolderEntries::add(const char* name, size_t length, bool is_dir, bool hidden, bool link) {
  constexpr size_t kMostNames = size_t{1} << 29;  // what name_at can hold
  if (names_used_ + length + 1 + kNameSlack > names_room_) {
    const size_t room = std::max(names_room_ * 2, std::max<size_t>(names_used_ + length + 1 + kNameSlack, 4096));
    if (room > kMostNames) return false;
    char* grown = static_cast<char*>(std::realloc(names_.get(), room));
    if (!grown) return false;
    (void)names_.release();
    names_.reset(grown);
    names_room_ = room;
  }
  if (count_ == room_) {
    const size_t room = std::max<size_t>(room_ * 2, 64);
    auto* grown = static_cast<ListedEntry*>(std::realloc(entries_.get(), room * sizeof(ListedEntry)));
    if (!grown) return false;
    (void)entries_.release();
    entries_.reset(grown);
    room_ = room;
  }
  ListedEntry& e = entries_.get()[count_++];
  e.name_at = static_cast<uint32_t>(names_used_) & ((1u << 29) - 1);
  e.is_dir = is_dir;
  e.hidden = hidden;
  e.link = link;
  std::memcpy(names_.get() + names_used_, name, length);
  std::memset(names_.get() + names_used_ + length, 0, 1 + kNameSlack);
  names_used_ += length + 1;
  return true;
}

namespace {

// Whether name `a` comes before `b` in byte order, as strcmp says, eight
// bytes at a time: the sort of a large folder is most of the walk's own
// work before its first read. Both must have kNameSlack readable bytes past
// their end.
bool name_before(const char* a, const char* b) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHighs = 0x8080808080808080u;
  for (;; a += 8, b += 8) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    // The first byte where they differ or `a` ends (a zero byte's high bit
    // is the lowest this sets: no borrow reaches below it).
    const uint64_t stop = (x ^ y) | ((x - kOnes) & ~x & kHighs);
    if (stop == 0) continue;
    const int at = __builtin_ctzll(stop) / 8;
    return static_cast<unsigned char>(a[at]) < static_cast<unsigned char>(b[at]);
  }
#else
  return std::strcmp(a, b) < 0;
#endif
}

}  // namespace

void FolderEntries::sort_by_name() {
  const char* names = names_.get();
  std::sort(entries_.get(), entries_.get() + count_, [names](const ListedEntry& a, const ListedEntry& b) {
    return name_before(names + a.name_at, names + b.name_at);
  });
}

Status list_folder(const std::string& folder, std::vector<DirEntry>* out) {
  const Status rc = os_list_folder(folder, out);
  std::sort(out->begin(), out->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return rc;
}

// Both layers open streams through the three-argument form.
std::FILE* open_file(const std::string& path, const char* mode) {
  Status error;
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

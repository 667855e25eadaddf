// The view of the tree a preview runs over: the moves and folders the run
// decided are kept here instead of being made, and the calls that look at
// the tree answer from the disk as those changes would have left it. So the
// run's own engine, unchanged, decides every later name on that view, and
// what a preview shows is what the run then does.
//
// Paths are kept absolute, as the current folder made them when they were
// named; on Windows compared without regard to case, as its file systems
// compare names. The walk's reading threads list and read through here
// too, hence the lock.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_common_internal.h"

namespace platform {
namespace {

// The codes a missing name or folder gives: those of the system the
// program first ran on, where the engine and the walk tell none apart.
constexpr int kViewNotFound = 2;
constexpr int kViewPathNotFound = 3;

struct Imagined {
  std::string path;   // the absolute path as named
  bool is_dir = false;
  std::string bytes;  // a file: the real path its bytes are at
};

struct ViewState {
  std::atomic<bool> on{false};
  std::mutex lock;
  std::map<std::string, Imagined> made;  // by key: what the run put there
  std::set<std::string> gone;            // keys of real names moved away
  std::map<intptr_t, std::string> folders;  // open folder handle -> absolute path
  std::string cwd;
  uint64_t cwd_changes = ~0ull;
};
ViewState g_view;

bool view_is_separator(char c) { return c == kSep || (kSep == '\\' && c == '/'); }

bool view_is_absolute(const std::string& p) {
  if (!p.empty() && view_is_separator(p[0])) return true;
  return kSep == '\\' && p.size() > 1 && p[1] == ':';
}

// `path` absolute, its "." levels and doubled separators gone.
std::string view_absolute(const std::string& path) {
  std::string raw;
  if (view_is_absolute(path)) {
    raw = path;
  } else {
    if (g_view.cwd_changes != current_dir_changes()) {
      g_view.cwd_changes = current_dir_changes();
      if (!get_current_dir(&g_view.cwd).ok()) g_view.cwd = ".";
    }
    raw = g_view.cwd + kSep + path;
  }
  std::string out;
  size_t at = 0;
  while (at <= raw.size()) {
    size_t end = at;
    while (end < raw.size() && !view_is_separator(raw[end])) ++end;
    const std::string level = raw.substr(at, end - at);
    if (at == 0) {
      out = level;  // "" for a POSIX root, the drive on Windows
    } else if (!level.empty() && level != ".") {
      out += kSep;
      out += level;
    }
    at = end + 1;
  }
  return out.empty() ? std::string(1, kSep) : out;
}

std::string view_key(const std::string& absolute) {
  if (kSep != '\\') return absolute;
  std::string k = absolute;
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

std::string view_parent(const std::string& absolute) {
  const size_t cut = absolute.find_last_of(kSep);
  if (cut == std::string::npos || cut == 0) return std::string(1, kSep);
  return absolute.substr(0, cut);
}

// What the view holds at `absolute`: 0 nothing, 1 a file (or anything not a
// folder), 2 a folder.
int view_what(const std::string& absolute) {
  const std::string key = view_key(absolute);
  auto it = g_view.made.find(key);
  if (it != g_view.made.end()) return it->second.is_dir ? 2 : 1;
  if (g_view.gone.count(key)) return 0;
  DirEntry e;
  if (os_stat_path(absolute, &e).ok()) return e.is_dir ? 2 : 1;
  return os_check_taken(absolute) ? 1 : 0;
}

// Where the bytes of the view's file at `absolute` are on the disk.
std::string view_bytes_of(const std::string& absolute) {
  auto it = g_view.made.find(view_key(absolute));
  return it == g_view.made.end() ? absolute : it->second.bytes;
}

// A folder the run may change: one of its own, or one the disk lets it.
Status view_writable(const std::string& folder) {
  if (g_view.made.count(view_key(folder))) return Status();
  return check_dir_writable(folder);
}

// The disk's listing of `folder` (`rc` its result) as the view shows it:
// what the run moved away or put in its place leaves it; what it put here
// joins it. Unsorted, as the disk's.
Status view_list(const Folder& folder, FolderEntries* out, const FileFilter& filter, Status rc) {
  std::lock_guard<std::mutex> hold(g_view.lock);
  auto it = g_view.folders.find(folder.handle);
  if (it == g_view.folders.end()) return rc;
  const std::string& here = it->second;
  out->drop_if([&](const ListedEntry& e) {
    const std::string key = view_key(here + kSep + out->name(e));
    return g_view.gone.count(key) || g_view.made.count(key);
  });
  const std::string prefix = view_key(here + kSep);
  for (auto m = g_view.made.lower_bound(prefix); m != g_view.made.end() && m->first.compare(0, prefix.size(), prefix) == 0;
       ++m) {
    if (m->first.find(kSep, prefix.size()) != std::string::npos) continue;  // deeper
    const std::string name = m->second.path.substr(m->second.path.find_last_of(kSep) + 1);
    if (!m->second.is_dir) {
      if (!filter.keeps(name.c_str())) continue;
      DirEntry facts;
      if (!os_stat_path(m->second.bytes, &facts).ok()) continue;
    }
    if (!out->add(name.data(), name.size(), m->second.is_dir, name[0] == '.', false) && rc.ok()) {
      rc = os_code_no_memory();
    }
  }
  return rc;
}

}  // namespace

void view_begin() { g_view.on = true; }

bool view_on() { return g_view.on.load(std::memory_order_relaxed); }

Status view_move(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> hold(g_view.lock);
  const std::string src = view_absolute(from);
  const std::string dst = view_absolute(to);
  if (view_what(src) != 1) return Status::from_code(kViewNotFound);
  if (view_what(view_parent(dst)) != 2) return Status::from_code(kViewPathNotFound);
  // Where names are compared without regard to case, a move to the same
  // name in another case renames the file itself.
  const bool own_name = kSep == '\\' && view_key(src) == view_key(dst);
  if (!own_name && view_what(dst) != 0) return Status::from_code(kErrAlreadyExists);
  if (Status rc = view_writable(view_parent(src)); !rc.ok()) return rc;
  if (Status rc = view_writable(view_parent(dst)); !rc.ok()) return rc;
  Imagined moved{dst, false, view_bytes_of(src)};
  const std::string src_key = view_key(src);
  if (!g_view.made.erase(src_key)) g_view.gone.insert(src_key);
  g_view.made[view_key(dst)] = std::move(moved);
  return Status();
}

Status make_dir(const std::string& path) {
  if (!view_on()) return os_make_dir(path);
  std::lock_guard<std::mutex> hold(g_view.lock);
  const std::string dir = view_absolute(path);
  if (view_what(dir) != 0) return Status::from_code(kErrAlreadyExists);
  if (view_what(view_parent(dir)) != 2) return Status::from_code(kViewPathNotFound);
  if (Status rc = view_writable(view_parent(dir)); !rc.ok()) return rc;
  g_view.made[view_key(dir)] = Imagined{dir, true, ""};
  return Status();
}

Status stat_path(const std::string& path, DirEntry* out) {
  if (!view_on()) return os_stat_path(path, out);
  std::lock_guard<std::mutex> hold(g_view.lock);
  const std::string absolute = view_absolute(path);
  const std::string key = view_key(absolute);
  auto it = g_view.made.find(key);
  if (it == g_view.made.end()) {
    if (g_view.gone.count(key)) return Status::from_code(kViewNotFound);
    return os_stat_path(path, out);
  }
  DirEntry e;
  if (!it->second.is_dir) {
    if (Status rc = os_stat_path(it->second.bytes, &e); !rc.ok()) return rc;
  }
  e.is_dir = it->second.is_dir;
  e.name = absolute.substr(absolute.find_last_of(kSep) + 1);
  e.hidden = !e.name.empty() && e.name[0] == '.';
  *out = std::move(e);
  return Status();
}

Status open_folder(const std::string& path, UniqueFolder* out) {
  Folder opened;
  const Status rc = os_open_folder(path, &opened);
  if (!rc.ok()) return rc;
  *out->put() = opened;
  if (view_on()) {
    std::lock_guard<std::mutex> hold(g_view.lock);
    g_view.folders[opened.handle] = view_absolute(path);
  }
  return rc;
}

Status open_subfolder(const Folder& parent, const std::string& name, UniqueFolder* out) {
  Folder opened;
  const Status rc = os_open_subfolder(parent, name, &opened);
  if (!rc.ok()) return rc;
  *out->put() = opened;
  if (view_on()) {
    std::lock_guard<std::mutex> hold(g_view.lock);
    auto it = g_view.folders.find(parent.handle);
    if (it != g_view.folders.end()) g_view.folders[opened.handle] = it->second + kSep + name;
  }
  return rc;
}

void close_folder(Folder* folder) {
  if (view_on() && folder->handle >= 0) {
    std::lock_guard<std::mutex> hold(g_view.lock);
    g_view.folders.erase(folder->handle);
  }
  os_close_folder(folder);
}

Status list_open_folder(const Folder& folder, FolderEntries* out, const FileFilter& filter) {
  Status rc = os_list_open_folder(folder, out, filter);
  if (view_on()) rc = view_list(folder, out, filter, rc);
  out->sort_by_name();
  return rc;
}

Status read_entry(const Folder& folder, const char* name, bool link, void* buf, uint32_t cap, uint32_t* got) {
  if (view_on()) {
    std::string bytes;
    {
      std::lock_guard<std::mutex> hold(g_view.lock);
      auto it = g_view.folders.find(folder.handle);
      if (it != g_view.folders.end()) {
        auto m = g_view.made.find(view_key(it->second + kSep + name));
        if (m != g_view.made.end()) bytes = m->second.bytes;
      }
    }
    if (!bytes.empty()) {
      *got = 0;
      UniqueReadFile f;
      if (Status rc = os_open_read_file(bytes, f.put()); !rc.ok()) return rc;
      uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(f->size, cap));
      return read_at(f, 0, buf, want, got);
    }
  }
  return os_read_entry(folder, name, link, buf, cap, got);
}

// A path as the view holds it, for the opens that read.
namespace {
std::string view_read_path(const std::string& path) {
  if (!view_on()) return path;
  std::lock_guard<std::mutex> hold(g_view.lock);
  auto it = g_view.made.find(view_key(view_absolute(path)));
  return it == g_view.made.end() || it->second.is_dir ? path : it->second.bytes;
}
}  // namespace

std::FILE* open_file(const std::string& path, const char* mode, Status* error) {
  const bool reads = mode[0] == 'r' && std::string(mode).find('+') == std::string::npos;
  return os_open_file(reads ? view_read_path(path) : path, mode, error);
}

Status open_read_file(const std::string& path, UniqueReadFile* out) {
  ReadFile opened;
  const Status rc = os_open_read_file(view_read_path(path), &opened);
  if (rc.ok()) *out->put() = opened;
  return rc;
}

}  // namespace platform

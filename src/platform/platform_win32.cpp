// Win32 implementation of the platform layer.
//
// Paths are UTF-8 inside the program and UTF-16 at the Windows API, so any
// name survives a round trip. Paths too long for the classic API go through
// the "\\?\" form, and the current folder is kept here when it is itself too
// long for SetCurrentDirectoryW, so deep trees work as they do on Linux.
// Files are always opened in binary mode: text outputs get "\n" line ends,
// the same bytes as on every other platform.
#include "platform/platform.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <utility>

#include "platform/platform_common_internal.h"
#include "platform/platform_fault_internal.h"

namespace platform {
namespace {

// Longest path (in UTF-16 units, without the terminator) that the classic API
// takes without the "\\?\" form; a folder leaves room for an 8.3 name.
constexpr size_t kClassicPathMax = 247;

int code_of_win(DWORD e) {
  switch (e) {
    case 0: return ERROR_GEN_FAILURE;  // a failure without a reason still fails
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return kErrAlreadyExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return kErrAccessDenied;
    default: return static_cast<int>(e);
  }
}

int fail_now() { return code_of_win(::GetLastError()); }

// A failed C runtime stream call: the system's code when it left one, else
// the C runtime's errno in the system's terms.
int stream_fail() {
  if (DWORD e = ::GetLastError()) return code_of_win(e);
  switch (errno) {
    case ENOSPC: return ERROR_DISK_FULL;
    case EACCES: return kErrAccessDenied;
    default: return ERROR_WRITE_FAULT;
  }
}

// errno for callers that report a failed open_file.
void set_errno_from(DWORD e) {
  switch (code_of_win(e)) {
    case kErrAlreadyExists: errno = EEXIST; break;
    case kErrAccessDenied: errno = EACCES; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    default: errno = EIO; break;
  }
}

std::wstring wide_of(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::string utf8_of(const wchar_t* w, size_t len) {
  if (len == 0) return std::string();
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), &s[0], n, nullptr, nullptr);
  return s;
}

std::string utf8_of(const std::wstring& w) { return utf8_of(w.data(), w.size()); }

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_absolute(const std::wstring& p) {
  if (p.size() >= 3 && p[1] == L':' && is_sep(p[2])) return true;
  return p.size() >= 2 && is_sep(p[0]) && is_sep(p[1]);
}

// Drops a "\\?\" prefix the system handed back, so the program sees the
// ordinary form ("\\?\UNC\server\share" becomes "\\server\share").
std::wstring without_long_prefix(const std::wstring& p) {
  if (p.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + p.substr(8);
  if (p.compare(0, 4, L"\\\\?\\") == 0) return p.substr(4);
  return p;
}

// The current folder when it is too long for SetCurrentDirectoryW; empty
// while the system's own current folder is the one in force.
std::wstring g_long_cwd;

uint64_t g_dir_changes = 0;  // see current_dir_changes

std::wstring system_cwd() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring w(n, L'\0');
  n = ::GetCurrentDirectoryW(n, &w[0]);
  w.resize(n);
  return w;
}

std::wstring current_dir_wide() { return g_long_cwd.empty() ? system_cwd() : g_long_cwd; }

// Makes `p` a full path with "." and ".." resolved and only backslashes.
std::wstring full_path(const std::wstring& p) {
  std::wstring joined = p;
  if (!is_absolute(p)) {
    std::wstring base = current_dir_wide();
    if (p.size() >= 2 && p[1] == L':') {
      joined = p;  // drive-relative ("C:name"): the system knows that drive's folder
    } else if (!p.empty() && is_sep(p[0])) {
      joined = base.substr(0, 2) + p;  // root of the current drive
    } else {
      if (!base.empty() && !is_sep(base.back())) base += L'\\';
      joined = base + p;
    }
  }
  DWORD n = ::GetFullPathNameW(joined.c_str(), 0, nullptr, nullptr);
  if (n == 0) return joined;
  std::wstring out(n, L'\0');
  n = ::GetFullPathNameW(joined.c_str(), n, &out[0], nullptr);
  out.resize(n);
  return out;
}

// The form of `path` to hand to a Windows call: as given while it is short
// and the system's current folder is in force, otherwise full and in the
// "\\?\" form that lifts the 260-character limit.
// A full path never looks at the current folder, so the walk's reading
// threads may call this while the main thread changes folder.
std::wstring api_form(const std::wstring& w) {
  if (w.size() <= kClassicPathMax && (is_absolute(w) || g_long_cwd.empty())) return w;
  std::wstring full = full_path(w);
  if (full.size() <= kClassicPathMax) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring api_path(const std::string& path) { return api_form(wide_of(path)); }

bool is_dot_name(const wchar_t* n) { return n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0)); }

// Size of the file a link points at (the listing gives the link's own).
bool target_size(const std::wstring& path, uint64_t* size) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER li;
  bool ok = ::GetFileSizeEx(h, &li) != 0;
  ::CloseHandle(h);
  if (ok) *size = static_cast<uint64_t>(li.QuadPart);
  return ok;
}

// Fills `e` from a listing's or a query's facts; false when the path is not
// a plain file or folder as the program counts them (a link to a folder is
// neither, so a walk never enters one).
bool entry_of(const std::wstring& path, DWORD attrs, uint64_t size, const std::string& name,
              DirEntry* e) {
  const bool dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (dir || !target_size(path, &size)) return false;
  }
  if (attrs & FILE_ATTRIBUTE_DEVICE) return false;
  e->name = name;
  e->is_dir = dir;
  e->hidden = (attrs & FILE_ATTRIBUTE_HIDDEN) != 0 || (!name.empty() && name[0] == '.');
  e->size = dir ? 0 : size;
  e->size_low = static_cast<uint32_t>(e->size & 0xFFFFFFFFu);
  return true;
}

HANDLE open_read_handle(const std::string& path) {
  return ::CreateFileW(api_path(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// Reads `h` until its end or `cap` bytes, then closes it; `*got` is the
// count delivered. Where `short_is_end`, a short read is taken as the end,
// which saves the final read that would return 0.
int read_and_close(HANDLE h, void* buf, uint32_t cap, bool short_is_end, uint32_t* got) {
  uint32_t done = 0;
  int err = kOk;
  while (done < cap) {
    DWORD n = 0;
    if (!::ReadFile(h, static_cast<char*>(buf) + done, cap - done, &n, nullptr)) {
      err = fail_now();
      break;
    }
    if (n == 0) break;
    done += n;
    if (short_is_end) break;
  }
  ::CloseHandle(h);
  *got = done;
  return err;
}

// The no-replace rename; counted for the stop switch. Without
// MOVEFILE_REPLACE_EXISTING the system refuses a taken target (in any letter
// case) in the same step as the move.
bool rename_noreplace(const std::wstring& from, const std::wstring& to) {
  fault_mutation();
  return ::MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
}

// Renames the file a handle holds (opened with DELETE access) to `to`,
// never replacing a taken name; counted for the stop switch. Through the
// handle the file renamed is the one held, whatever its name is by then.
int rename_held(HANDLE h, const std::string& to) {
  // The system's own form of the full path: "\??\C:\..." or
  // "\??\UNC\server\share\...".
  std::wstring full = without_long_prefix(full_path(wide_of(to)));
  full = full.compare(0, 2, L"\\\\") == 0 ? L"\\??\\UNC\\" + full.substr(2) : L"\\??\\" + full;
  const size_t name_bytes = full.size() * sizeof(wchar_t);
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, full.data(), name_bytes);
  fault_mutation();
  if (::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size()))) return kOk;
  const DWORD e = ::GetLastError();
  return e == ERROR_NOT_SAME_DEVICE ? kCrossDevice : code_of_win(e);
}

// Copies `in` to `out` whole and flushes it to disk.
int copy_bytes(HANDLE in, HANDLE out) {
  std::vector<char> buf(65536);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return fail_now();
    if (n == 0) break;
    DWORD off = 0;
    while (off < n) {
      DWORD w = 0;
      fault_mutation();
      if (!::WriteFile(out, buf.data() + off, n - off, &w, nullptr) || w == 0) return fail_now();
      off += w;
    }
  }
  fault_mutation();
  return fault_skip_sync() || ::FlushFileBuffers(out) ? kOk : fail_now();
}

// Makes `full` (a full path) the current folder.
int change_dir_to(const std::wstring& full) {
  if (full.size() <= kClassicPathMax) {
    if (!::SetCurrentDirectoryW(full.c_str())) return fail_now();
    g_long_cwd.clear();
    return kOk;
  }
  // Too long for the system's current folder: keep it here and resolve every
  // relative path against it.
  std::wstring api = api_form(full);
  DWORD attrs = ::GetFileAttributesW(api.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail_now();
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  g_long_cwd = full;
  return kOk;
}

// An open folder: its full path, so every name in it is found the same way
// whatever folder is current. No handle is held open, which would keep the
// folder and its parents from being renamed while the walk is in it.
struct FolderState {
  std::wstring path;
};

FolderState* folder_state(const Folder& f) { return reinterpret_cast<FolderState*>(f.handle); }

// The Windows form of `name` (one name, or a relative path with backslashes)
// inside an open folder.
std::wstring path_in(const Folder& f, const std::string& name) {
  std::wstring w = folder_state(f)->path;
  if (!w.empty() && !is_sep(w.back())) w += L'\\';
  w += wide_of(name);
  return api_form(w);
}

// Whether a short read of a regular file on this volume can only mean its
// end: true on the local disk file systems, whose synchronous reads return
// less than asked only at the end; elsewhere (network redirectors) a short
// read is read again until it gives 0.
bool volume_reads_whole(HANDLE h) {
  wchar_t fs[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH + 1)) return false;
  for (const wchar_t* local : {L"NTFS", L"ReFS", L"FAT", L"FAT32", L"exFAT"}) {
    if (std::wcscmp(fs, local) == 0) return true;
  }
  return false;
}

// Opens the folder `api` as an open folder: it must be a folder that can be
// listed and searched, and with `no_link` not a link (or junction) to one.
// `reads_whole` < 0: find out from the volume; otherwise taken as given (a
// sub-folder that is no link lies on its parent's volume).
int folder_open(const std::wstring& api, bool no_link, int reads_whole, Folder* out) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (no_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = ::CreateFileW(api.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_now();
  BY_HANDLE_FILE_INFORMATION info;
  int err = kOk;
  if (!::GetFileInformationByHandle(h, &info)) {
    err = fail_now();
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
             (no_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    err = ERROR_DIRECTORY;
  }
  const bool whole = err == kOk && (reads_whole < 0 ? volume_reads_whole(h) : reads_whole != 0);
  ::CloseHandle(h);
  if (err) return err;
  auto* state = new FolderState{without_long_prefix(api)};
  out->handle = reinterpret_cast<intptr_t>(state);
  out->reads_whole = whole;
  return kOk;
}

// Reads the folder listing of `pattern` ("<folder>\*"), handing each entry
// but "." and ".." to `take` (its find data and its UTF-8 name), which
// returns an error code to end the listing early, or kOk.
template <typename Take>
int list_pattern(const std::wstring& pattern, Take take) {
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return fail_now();
  int err = kOk;
  do {
    if (is_dot_name(fd.cFileName)) continue;
    err = take(fd, utf8_of(fd.cFileName, std::wcslen(fd.cFileName)));
  } while (err == kOk && ::FindNextFileW(h, &fd));
  if (err == kOk) {
    DWORD last = ::GetLastError();
    if (last != ERROR_NO_MORE_FILES) err = code_of_win(last);
  }
  ::FindClose(h);
  return err;
}

DWORD WINAPI thread_trampoline(LPVOID arg) {
  reinterpret_cast<void (*)()>(arg)();
  return 0;
}

struct ThreadWork {
  void (*body)(void*);
  void* arg;
};

DWORD WINAPI thread_work_trampoline(LPVOID p) {
  const ThreadWork work = *static_cast<ThreadWork*>(p);
  delete static_cast<ThreadWork*>(p);
  work.body(work.arg);
  return 0;
}

}  // namespace

void start_process(int argc, char** argv, std::vector<std::string>* words) {
  // The C runtime's argv is in the ANSI code page, which loses every name
  // outside it; the system's own UTF-16 command line does not.
  int n = 0;
  LPWSTR* wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  words->clear();
  if (wargv) {
    for (int i = 0; i < n; ++i) words->push_back(utf8_of(wargv[i], std::wcslen(wargv[i])));
    ::LocalFree(wargv);
  } else {
    words->assign(argv, argv + argc);
  }
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);
}

Status get_current_dir(std::string* out) {
  if (int f = fault_take(FaultOp::kDir)) return Status::from_code(f);
  std::wstring w = current_dir_wide();
  if (w.empty()) return Status::from_code(fail_now());
  *out = utf8_of(without_long_prefix(w));
  return Status();
}

Status set_current_dir(const std::string& path) {
  if (int f = fault_take(FaultOp::kDir)) return Status::from_code(f);
  ++g_dir_changes;
  return Status::from_code(change_dir_to(full_path(wide_of(path))));
}

uint64_t current_dir_changes() { return g_dir_changes; }

Status get_program_path(std::string* out) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) return Status::from_code(fail_now());
    if (n < buf.size()) {
      buf.resize(n);
      *out = utf8_of(without_long_prefix(buf));
      return Status();
    }
    if (buf.size() > 32768) return Status::from_code(ERROR_FILENAME_EXCED_RANGE);
    buf.resize(buf.size() * 2);
  }
}

Status get_home_dir(std::string* out) {
  // The user's profile folder: the root of a drive cannot be written by an
  // ordinary user on current Windows.
  auto env = [](const wchar_t* name) {
    DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::wstring();
    std::wstring w(n, L'\0');
    n = ::GetEnvironmentVariableW(name, &w[0], n);
    w.resize(n);
    return w;
  };
  std::wstring home = env(L"USERPROFILE");
  if (home.empty()) {
    std::wstring drive = env(L"HOMEDRIVE");
    std::wstring path = env(L"HOMEPATH");
    if (!drive.empty() && !path.empty()) home = drive + path;
  }
  if (home.empty()) return Status::from_code(ERROR_ENVVAR_NOT_FOUND);
  *out = utf8_of(home);
  return Status();
}

void get_config_dirs(std::vector<std::string>* out) {
  out->clear();
  DWORD n = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  if (n == 0) return;
  std::wstring w(n, L'\0');
  w.resize(::GetEnvironmentVariableW(L"APPDATA", &w[0], n));
  if (is_absolute(w)) out->push_back(utf8_of(w));
}

// A copy in Program Files is already kept out of by ordinary users, who get
// the state folder through the writability check.
bool is_installed_path(const std::string&) { return false; }

Status get_user_state_dir(std::string* out) {
  DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (n == 0) return Status::from_code(ERROR_ENVVAR_NOT_FOUND);
  std::wstring w(n, L'\0');
  w.resize(::GetEnvironmentVariableW(L"LOCALAPPDATA", &w[0], n));
  if (!is_absolute(w)) return Status::from_code(ERROR_ENVVAR_NOT_FOUND);
  *out = utf8_of(w);
  return Status();
}

Status check_dir_writable(const std::string& folder) {
  // Rights on Windows come from access lists that only an attempt really
  // answers: a hidden probe that the system deletes when its handle closes
  // (a kill closes it too), named as a move's temporary so that a leftover
  // would be cleared like one.
  std::string base = folder;
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  for (int k = 0; k < kMoveTemporaryTries; ++k) {
    HANDLE h = ::CreateFileW(api_path(base + move_temporary_name(k)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return Status();
    }
    DWORD e = ::GetLastError();
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return Status::from_code(code_of_win(e));
  }
  return Status::from_code(ERROR_GEN_FAILURE);
}

Status os_list_folder(const std::string& folder, std::vector<DirEntry>* out) {
  out->clear();
  if (int f = fault_take(FaultOp::kList)) return Status::from_code(f);
  std::string base = folder;
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  const std::wstring pattern = api_path(base + "*");
  const std::wstring wbase = pattern.substr(0, pattern.size() - 1);
  return Status::from_code(list_pattern(pattern, [&](const WIN32_FIND_DATAW& fd, const std::string& name) {
    uint64_t size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    DirEntry e;
    if (entry_of(wbase + fd.cFileName, fd.dwFileAttributes, size, name, &e)) out->push_back(std::move(e));
    return kOk;
  }));
}

Status os_open_folder(const std::string& path, Folder* out) {
  if (int f = fault_take(FaultOp::kDir)) return Status::from_code(f);
  return Status::from_code(folder_open(api_form(full_path(wide_of(path))), false, -1, out));
}

Status os_open_subfolder(const Folder& parent, const std::string& name, Folder* out) {
  if (int f = fault_take(FaultOp::kDir)) return Status::from_code(f);
  return Status::from_code(folder_open(path_in(parent, name), true, parent.reads_whole ? 1 : 0, out));
}

void os_close_folder(Folder* folder) {
  if (folder->handle != -1) delete folder_state(*folder);
  folder->handle = -1;
}

Status enter_folder(const Folder& folder) {
  if (int f = fault_take(FaultOp::kDir)) return Status::from_code(f);
  ++g_dir_changes;  // a change of folder like any other, for those who follow it
  return Status::from_code(change_dir_to(folder_state(folder)->path));
}

Status os_list_open_folder(const Folder& folder, FolderEntries* out, const FileFilter& filter) {
  out->clear();
  if (int f = fault_take(FaultOp::kList)) return Status::from_code(f);
  const std::wstring pattern = path_in(folder, "*");
  const std::wstring wbase = pattern.substr(0, pattern.size() - 1);
  return Status::from_code(list_pattern(pattern, [&](const WIN32_FIND_DATAW& fd, const std::string& name) {
    const DWORD attrs = fd.dwFileAttributes;
    const bool dir = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A file that is not wanted is passed over before its link is looked at.
    if ((attrs & FILE_ATTRIBUTE_DEVICE) || (!dir && !filter.keeps(name.c_str()))) return kOk;
    const bool link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    uint64_t size = 0;
    // A link to a folder is neither a file nor a folder here; a link to a
    // file counts only while its target is there.
    if (link && (dir || !target_size(wbase + fd.cFileName, &size))) return kOk;
    const bool hidden = (attrs & FILE_ATTRIBUTE_HIDDEN) != 0 || name[0] == '.';
    return out->add(name.data(), name.size(), dir, hidden, link) ? kOk : os_code_no_memory().code();
  }));
}

// The system grows its handle table without stopping other threads.
void reserve_handles(int) {}

bool file_opens_at(const Folder& folder, const std::string& path) {
  if (fault_take(FaultOp::kOpenRead)) return false;
  // Without backup semantics a folder does not open, so a handle is a file.
  HANDLE h = ::CreateFileW(path_in(folder, path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool regular = ::GetFileType(h) == FILE_TYPE_DISK;
  ::CloseHandle(h);
  return regular;
}

Status os_read_entry(const Folder& folder, const char* name, bool link, void* buf, uint32_t cap, uint32_t* got) {
  *got = 0;
  if (int f = fault_take(FaultOp::kOpenRead)) return Status::from_code(f);
  // A name the listing gave as a plain file is opened without following a
  // link put in its place since; what opens then must not be a link.
  const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | (link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = ::CreateFileW(path_in(folder, name).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return Status::from_code(fail_now());
  int err = kOk;
  if (::GetFileType(h) != FILE_TYPE_DISK) err = kErrAccessDenied;  // a pipe or device never blocks the run
  if (!err && !link) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
      err = fail_now();
    } else if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      err = ERROR_CANT_ACCESS_FILE;
    }
  }
  if (err) {
    ::CloseHandle(h);
    return Status::from_code(err);
  }
  return Status::from_code(read_and_close(h, buf, cap, folder.reads_whole, got));
}

Status os_stat_path(const std::string& path, DirEntry* out) {
  std::wstring api = api_path(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(api.c_str(), GetFileExInfoStandard, &data)) return Status::from_code(fail_now());
  size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  DWORD attrs = data.dwFileAttributes;
  // A link to a folder counts as the folder here, as the POSIX stat follows it.
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    attrs &= ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT);
  }
  DirEntry e;
  if (!entry_of(api, attrs, size, name, &e)) return Status::from_code(kErrAccessDenied);
  *out = std::move(e);
  return Status();
}

Status os_open_read_file(const std::string& path, ReadFile* out) {
  *out = ReadFile{};
  if (int f = fault_take(FaultOp::kOpenRead)) return Status::from_code(f);
  HANDLE h = open_read_handle(path);
  if (h == INVALID_HANDLE_VALUE) return Status::from_code(fail_now());
  LARGE_INTEGER size;
  int err = ::GetFileType(h) == FILE_TYPE_DISK ? kOk : kErrAccessDenied;  // never a pipe or a device
  if (!err && !::GetFileSizeEx(h, &size)) err = fail_now();
  if (err) {
    ::CloseHandle(h);
    return Status::from_code(err);
  }
  out->handle = reinterpret_cast<intptr_t>(h);
  out->size = static_cast<uint64_t>(size.QuadPart);
  return Status();
}

Status read_at(const ReadFile& file, uint64_t offset, void* buf, uint32_t size, uint32_t* got) {
  HANDLE h = reinterpret_cast<HANDLE>(file.handle);
  uint32_t done = 0;
  while (done < size) {
    // An offset in the OVERLAPPED of a handle opened for plain reads makes
    // a positioned read: no seek, and no shared file position to race on.
    OVERLAPPED at{};
    const uint64_t pos = offset + done;
    at.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD n = 0;
    if (!::ReadFile(h, static_cast<char*>(buf) + done, size - done, &n, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      *got = done;
      return Status::from_code(fail_now());
    }
    if (n == 0) break;
    done += n;
  }
  *got = done;
  return Status();
}

void close_read_file(ReadFile* file) {
  if (file->handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(file->handle));
  file->handle = -1;
}

std::FILE* os_open_file(const std::string& path, const char* mode, Status* error) {
  bool writes = false;
  if (int f = fault_open(mode, &writes)) {
    *error = Status::from_code(f);
    return nullptr;
  }
  const bool plus = std::strchr(mode, '+') != nullptr;
  const bool excl = std::strchr(mode, 'x') != nullptr;
  DWORD access = 0;
  DWORD disposition = OPEN_EXISTING;
  int crt_flags = _O_BINARY;
  char crt_mode[4] = {mode[0], 0, 0, 0};
  switch (mode[0]) {
    case 'r':
      access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
      crt_flags |= plus ? 0 : _O_RDONLY;
      break;
    case 'w':
      access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      disposition = excl ? CREATE_NEW : CREATE_ALWAYS;
      break;
    case 'a':
      access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      disposition = OPEN_ALWAYS;
      crt_flags |= _O_APPEND;
      break;
    default:
      errno = EINVAL;
      *error = Status::from_code(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  // The C runtime's fopen takes ANSI names and knows no "x"; open the file
  // here and hand the handle to a binary stream.
  std::strcat(crt_mode, plus ? "+b" : "b");
  HANDLE h = ::CreateFileW(api_path(path).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    set_errno_from(e);
    *error = Status::from_code(code_of_win(e));
    return nullptr;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), crt_flags);
  if (fd < 0) {
    ::CloseHandle(h);
    *error = Status::from_code(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  std::FILE* f = ::_fdopen(fd, crt_mode);
  if (!f) {
    ::_close(fd);
    *error = Status::from_code(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  *error = Status();
  return f;
}

Status write_stream(std::FILE* f, const void* data, size_t size) {
  if (int e = fault_take(FaultOp::kWrite)) return Status::from_code(e);
  if (size == 0) return Status();
  ::SetLastError(0);
  errno = 0;
  return Status::from_code(std::fwrite(data, 1, size, f) == size ? kOk : stream_fail());
}

Status close_stream(std::FILE* f, bool durable) {
  int err = fault_take(FaultOp::kWrite);
  ::SetLastError(0);
  errno = 0;
  if (std::fflush(f) != 0 && !err) err = stream_fail();
  // An earlier buffered write that failed leaves only the error flag.
  if (std::ferror(f) && !err) err = ERROR_WRITE_FAULT;
  if (durable && !err && !fault_skip_sync()) {
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
    if (!::FlushFileBuffers(h)) err = fail_now();
  }
  ::SetLastError(0);
  errno = 0;
  if (std::fclose(f) != 0 && !err) err = stream_fail();
  return Status::from_code(err);
}

std::FILE* open_append_stream(const std::string& path, uint64_t* size, Status* error) {
  bool writes = false;
  if (int f = fault_open("a", &writes)) {
    *error = Status::from_code(f);
    return nullptr;
  }
  // The name itself is opened, never what a link or junction there points at.
  HANDLE h = ::CreateFileW(api_path(path).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    set_errno_from(e);
    *error = Status::from_code(code_of_win(e));
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  int bad = kOk;
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    bad = kErrAccessDenied;
  } else if (!::GetFileInformationByHandle(h, &info)) {
    bad = fail_now();
  } else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    bad = kErrAccessDenied;
  }
  if (bad) {
    ::CloseHandle(h);
    errno = EACCES;
    *error = Status::from_code(bad);
    return nullptr;
  }
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_APPEND);
  if (fd < 0) {
    ::CloseHandle(h);
    *error = Status::from_code(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  std::FILE* f = ::_fdopen(fd, "ab");
  if (!f) {
    ::_close(fd);
    *error = Status::from_code(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
  }
  *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  *error = Status();
  return f;
}

Status close_append_stream(std::FILE* f, uint64_t length, bool give_up, Status* cut) {
  *cut = Status();
  // A handle of our own outlives the stream, so a cut comes after the
  // close's last flush.
  HANDLE dup = nullptr;
  int dup_error = kOk;
  if (!::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f))),
                         ::GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    dup_error = fail_now();
    dup = nullptr;
  }
  const int err = close_stream(f, false).code();
  if (!give_up && err == kOk) {
    if (dup) ::CloseHandle(dup);
    return Status();
  }
  if (!dup) {
    *cut = Status::from_code(dup_error);
    return Status::from_code(err);
  }
  *cut = Status::from_code(fault_take(FaultOp::kWrite));
  if (cut->ok()) {
    fault_mutation();
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(dup, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(dup)) *cut = Status::from_code(fail_now());
  }
  ::CloseHandle(dup);
  return Status::from_code(err);
}

Status sync_folder(const std::string& path) {
  if (int e = fault_take(FaultOp::kWrite)) return Status::from_code(e);
  if (fault_skip_sync()) return Status();
  // A folder opened for writing can be flushed on NTFS; where the file
  // system or the rights do not allow it, its entries are journaled anyway
  // and that is no lost write.
  HANDLE h = ::CreateFileW(api_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    if (e == ERROR_ACCESS_DENIED) return Status();
    return Status::from_code(code_of_win(e));
  }
  int err = ::FlushFileBuffers(h) ? kOk : fail_now();
  if (err == kErrAccessDenied || err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED) err = kOk;
  ::CloseHandle(h);
  return Status::from_code(err);
}

std::string error_text(int code) {
  // The codes the program tells apart, and the common ones, in the same
  // words as on every platform, so messages and logs read the same.
  switch (code) {
    case kErrAccessDenied: return "Permission denied";
    case kErrAlreadyExists: return "File exists";
    case kErrNoMoreFiles: return "No more files";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "No such file or directory";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "No space left on device";
    case ERROR_FILENAME_EXCED_RANGE: return "File name too long";
    default: break;
  }
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string out;
  if (n && text) {
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.')) --n;
    out = utf8_of(text, n);
  }
  if (text) ::LocalFree(text);
  return out.empty() ? "Error " + std::to_string(code) : out;
}

Status read_file(const std::string& path, void* buf, uint32_t size, uint32_t* got) {
  *got = 0;
  if (int f = fault_take(FaultOp::kOpenRead)) return Status::from_code(f);
  HANDLE h = open_read_handle(path);
  if (h == INVALID_HANDLE_VALUE) return Status::from_code(fail_now());
  return Status::from_code(read_and_close(h, buf, size, false, got));
}

Status os_rename_noreplace(const std::string& from, const std::string& to) {
  if (rename_noreplace(api_path(from), api_path(to))) return Status();
  const DWORD e = ::GetLastError();
  return Status::from_code(e == ERROR_NOT_SAME_DEVICE ? kCrossDevice : code_of_win(e));
}

Status os_check_file_or_link(const std::string& path) {
  const DWORD attrs = ::GetFileAttributesW(api_path(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Status::from_code(fail_now());
  return Status::from_code(attrs & FILE_ATTRIBUTE_DIRECTORY ? kErrAccessDenied : kOk);
}

bool os_check_taken(const std::string& path) {
  return ::GetFileAttributesW(api_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Status os_claim_source(const std::string& from, const std::string& claim, ClaimedSource* out) {
  *out = ClaimedSource{};
  // The link itself, never what it points at; DELETE so the renames and
  // the removal go through this very handle; and no sharing of writes,
  // deletes or renames, so the file stays the one claimed until the end.
  HANDLE h = ::CreateFileW(api_path(from).c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Status::from_code(fail_now());
  BY_HANDLE_FILE_INFORMATION info;
  int err = ::GetFileInformationByHandle(h, &info) ? kOk : fail_now();
  if (!err && ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(h) != FILE_TYPE_DISK)) {
    err = kErrAccessDenied;
  }
  // A link (or any other reparse point) is not copied through; making a
  // link on another volume is what this layer does not do, so it stays.
  if (!err && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) err = ERROR_NOT_SAME_DEVICE;
  if (!err) err = rename_held(h, claim);
  if (err) {
    ::CloseHandle(h);
    return Status::from_code(err);
  }
  out->handle = reinterpret_cast<intptr_t>(h);
  out->volume = info.dwVolumeSerialNumber;
  out->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return Status();
}

void os_give_back_claimed(ClaimedSource* source, const std::string&, const std::string& from) {
  (void)rename_held(reinterpret_cast<HANDLE>(source->handle), from);
}

Status os_make_temp_copy(const ClaimedSource& source, const std::string& path) {
  fault_mutation();
  HANDLE out =
      ::CreateFileW(api_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return Status::from_code(fail_now());
  int err = copy_bytes(reinterpret_cast<HANDLE>(source.handle), out);
  if (!::CloseHandle(out) && !err) err = fail_now();
  if (err) os_drop(path);
  return Status::from_code(err);
}

Status os_remove_claimed(ClaimedSource* source, const std::string&) {
  // Through the handle: exactly the file that was copied goes, whatever
  // name it has; the system removes it when the handle is closed.
  FILE_DISPOSITION_INFO gone;
  gone.DeleteFile = TRUE;
  fault_mutation();
  if (!::SetFileInformationByHandle(reinterpret_cast<HANDLE>(source->handle), FileDispositionInfo, &gone, sizeof gone)) {
    return Status::from_code(fail_now());
  }
  return Status();
}

void os_close_claimed(ClaimedSource* source) {
  if (source->handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(source->handle));
  source->handle = -1;
}

void os_drop(const std::string& path) {
  fault_mutation();
  ::DeleteFileW(api_path(path).c_str());
}

Status os_code_busy() { return Status::from_code(ERROR_BUSY); }

Status os_code_io() { return Status::from_code(ERROR_GEN_FAILURE); }

Status os_code_no_memory() { return Status::from_code(ERROR_NOT_ENOUGH_MEMORY); }

Status remove_move_temporaries(const std::string& folder, std::vector<std::string>* removed) {
  std::string base = folder;
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileExW(api_path(base + "*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                0);
  if (h == INVALID_HANDLE_VALUE) return Status::from_code(fail_now());
  std::vector<std::string> found;
  do {
    const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    std::string name = utf8_of(fd.cFileName, std::wcslen(fd.cFileName));
    if (!(fd.dwFileAttributes & not_plain) && is_move_temporary(name)) found.push_back(std::move(name));
  } while (::FindNextFileW(h, &fd));
  ::FindClose(h);
  std::sort(found.begin(), found.end());
  for (const std::string& name : found) {
    fault_mutation();
    if (::DeleteFileW(api_path(base + name).c_str())) removed->push_back(name);
  }
  return Status();
}

Status replace_file(const std::string& from, const std::string& to) {
  if (int f = fault_take(FaultOp::kMove)) return Status::from_code(f);
  fault_mutation();
  if (::MoveFileExW(api_path(from).c_str(), api_path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Status();
  }
  return Status::from_code(fail_now());
}

Status remove_file(const std::string& path) {
  fault_mutation();
  return Status::from_code(::DeleteFileW(api_path(path).c_str()) ? kOk : fail_now());
}

Status remove_leftover(const std::string& path, bool* removed) {
  *removed = false;
  const std::wstring wide = api_path(path);
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = ::GetLastError();
    return Status::from_code(e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? kOk : code_of_win(e));
  }
  // A folder, or a link to one (which DeleteFileW would not take either).
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Status::from_code(kErrAccessDenied);
  fault_mutation();
  if (!::DeleteFileW(wide.c_str())) {
    const DWORD e = ::GetLastError();
    return Status::from_code(e == ERROR_FILE_NOT_FOUND ? kOk : code_of_win(e));
  }
  *removed = true;
  return Status();
}

Status os_make_dir(const std::string& path) {
  if (int f = fault_take(FaultOp::kMakeDir)) return Status::from_code(f);
  fault_mutation();
  return Status::from_code(::CreateDirectoryW(api_path(path).c_str(), nullptr) ? kOk : fail_now());
}

Status remove_dir(const std::string& path) {
  fault_mutation();
  return Status::from_code(::RemoveDirectoryW(api_path(path).c_str()) ? kOk : fail_now());
}

namespace {

// What the system knows of the file or folder at `path` (backup semantics:
// folders have an identity too), opened with `flags` besides.
int path_information(const std::string& path, DWORD flags, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE h = ::CreateFileW(api_path(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_now();
  const int err = ::GetFileInformationByHandle(h, info) ? kOk : fail_now();
  ::CloseHandle(h);
  return err;
}

}  // namespace

Status file_identity(const std::string& path, FileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (int err = path_information(path, 0, &info)) return Status::from_code(err);
  out->volume = info.dwVolumeSerialNumber;
  out->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return Status();
}

Status open_append(const std::string& path, UniqueAppendFile* held) {
  if (int f = fault_take(FaultOp::kOpenWrite)) return Status::from_code(f);
  fault_mutation();
  // Append data without write data: the system puts every write at the end,
  // whoever else writes the file meanwhile.
  HANDLE h = ::CreateFileW(api_path(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Status::from_code(fail_now());
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return Status::from_code(kErrAccessDenied);
  }
  held->put()->handle = reinterpret_cast<intptr_t>(h);
  return Status();
}

Status append_bytes(const AppendFile& file, const void* data, size_t size) {
  if (file.handle < 0) return Status::from_code(ERROR_INVALID_HANDLE);
  if (int f = fault_take(FaultOp::kWrite)) return Status::from_code(f);
  fault_mutation();
  HANDLE h = reinterpret_cast<HANDLE>(file.handle);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!::WriteFile(h, p, want, &n, nullptr)) return Status::from_code(fail_now());
    if (n == 0) return Status::from_code(ERROR_WRITE_FAULT);
    p += n;
    size -= n;
  }
  return Status();
}

Status sync_append(const AppendFile& file) {
  if (file.handle < 0) return Status::from_code(ERROR_INVALID_HANDLE);
  if (fault_skip_sync()) return Status();
  return Status::from_code(::FlushFileBuffers(reinterpret_cast<HANDLE>(file.handle)) ? kOk : fail_now());
}

void close_append(AppendFile* file) {
  if (file->handle >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(file->handle));
  file->handle = -1;
}

Status start_thread(void (*body)(), Thread* out) {
  HANDLE h = ::CreateThread(nullptr, 0, thread_trampoline, reinterpret_cast<LPVOID>(body), 0, nullptr);
  if (!h) return Status::from_code(fail_now());
  out->handle = h;
  return Status();
}

Status start_thread(void (*body)(void*), void* arg, Thread* out) {
  auto* work = new ThreadWork{body, arg};
  HANDLE h = ::CreateThread(nullptr, 0, thread_work_trampoline, work, 0, nullptr);
  if (!h) {
    delete work;
    return Status::from_code(fail_now());
  }
  out->handle = h;
  return Status();
}

void join_thread(Thread* thread) {
  if (!thread->handle) return;
  ::WaitForSingleObject(static_cast<HANDLE>(thread->handle), INFINITE);
  ::CloseHandle(static_cast<HANDLE>(thread->handle));
  thread->handle = nullptr;
}

Utf8Names::Utf8Names() = default;
Utf8Names::~Utf8Names() = default;

namespace {

HANDLE term_handle(int stream) { return ::GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

}  // namespace

bool term_is_terminal(int stream) {
  DWORD mode = 0;
  const HANDLE h = term_handle(stream);
  return h && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

void term_put_line(const std::string& text) {
  const HANDLE h = term_handle(2);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(h, &info)) return;
  const SHORT row = info.dwCursorPosition.Y;
  const int window = info.srWindow.Right - info.srWindow.Left + 1;
  // One column short: a line that fills the last one moves the cursor on.
  const size_t columns = window > 1 ? static_cast<size_t>(window) : 80;
  const std::wstring w = wide_of(text.substr(0, columns - 1));
  std::fflush(stderr);
  (void)::SetConsoleCursorPosition(h, COORD{0, row});
  DWORD done = 0;
  (void)::WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
  // Blanks what a longer line before left.
  const SHORT end = static_cast<SHORT>(w.size());
  if (info.dwSize.X > end) {
    (void)::FillConsoleOutputCharacterW(h, L' ', static_cast<DWORD>(info.dwSize.X - end), COORD{end, row}, &done);
  }
}

void term_clear_line() {
  const HANDLE h = term_handle(2);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(h, &info)) return;
  const COORD start{0, info.dwCursorPosition.Y};
  DWORD done = 0;
  (void)::FillConsoleOutputCharacterW(h, L' ', static_cast<DWORD>(info.dwSize.X), start, &done);
  (void)::SetConsoleCursorPosition(h, start);
}

unsigned usable_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  unsigned n = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    for (; process; process &= process - 1) ++n;
  }
  if (n == 0) {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    n = info.dwNumberOfProcessors;
  }
  return n ? n : 1;
}

Status lock_file(const std::string& path, UniqueFileLock* held) {
  HANDLE h = ::CreateFileW(api_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Status::from_code(fail_now());
  // The lock covers one byte far past any end the file will have: the
  // system's locks are binding on reads and writes of the bytes they cover,
  // and the file's own bytes must stay free to read and to append to.
  OVERLAPPED at = {};
  at.Offset = 0xFFFFFFFEu;
  at.OffsetHigh = 0x7FFFFFFFu;
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD e = ::GetLastError();
    ::CloseHandle(h);
    return Status::from_code(e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING ? kErrLocked : code_of_win(e));
  }
  held->put()->handle = reinterpret_cast<intptr_t>(h);
  return Status();
}

void unlock_file(FileLock* lock) {
  if (lock->handle >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(lock->handle));
  lock->handle = -1;
}

namespace {

// Opens `path` itself, a link or reparse point included, for its facts. The
// share mode leaves out deletion unless `let_go`: while the handle is open,
// nobody can rename or remove what it names.
HANDLE beneath_open(const std::string& path, bool let_go) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (let_go ? FILE_SHARE_DELETE : 0);
  return ::CreateFileW(api_path(path).c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::string beneath_in(const BeneathFolder& f, const std::string& name) { return f.path + "\\" + name; }

}  // namespace

namespace {

// Pins `path` in `out` and checks it is a folder in itself.
int beneath_pin_level(const std::string& path, BeneathFolder* out) {
  HANDLE h = beneath_open(path, false);
  if (h == INVALID_HANDLE_VALUE) return fail_now();
  out->pins.push_back(reinterpret_cast<intptr_t>(h));
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return fail_now();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return kErrLink;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  return kOk;
}

// Pins the levels of `rel` below `from` in `out`, whose path becomes theirs.
int beneath_walk(const std::string& from, const std::string& rel, BeneathFolder* out) {
  std::vector<std::string> levels;
  size_t start = 0;
  while (!rel.empty()) {
    const size_t end = rel.find_first_of("\\/", start);
    std::string level = rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A drive or stream colon would name another place than a level below.
    if (level.empty() || level == "." || level == ".." || level.find(':') != std::string::npos) return kErrOutside;
    levels.push_back(std::move(level));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out->path = from;
  for (const std::string& level : levels) {
    out->path += "\\" + level;
    if (int err = beneath_pin_level(out->path, out)) return err;
  }
  return kOk;
}

}  // namespace

Status open_beneath(const std::string& base, const std::string& rel, UniqueBeneathFolder* held) {
  BeneathFolder* const out = held->put();
  std::string top = base;
  while (!top.empty() && (top.back() == '\\' || top.back() == '/')) top.pop_back();
  HANDLE h = beneath_open(top, false);
  if (h == INVALID_HANDLE_VALUE) return Status::from_code(fail_now());
  out->pins.push_back(reinterpret_cast<intptr_t>(h));
  if (int err = beneath_walk(top, rel, out)) {
    close_beneath(out);
    return Status::from_code(err);
  }
  out->handle = out->pins.back();
  return Status();
}

Status open_beneath_from(const BeneathFolder& base, const std::string& rel, UniqueBeneathFolder* held) {
  BeneathFolder* const out = held->put();
  if (int err = beneath_walk(base.path, rel, out)) {
    close_beneath(out);
    return Status::from_code(err);
  }
  // The base's own pins hold it; the new folder's last pin is its handle.
  out->handle = out->pins.empty() ? base.handle : out->pins.back();
  return Status();
}

Status open_link_beneath(const BeneathFolder& parent, const std::string& name, UniqueBeneathFolder* held) {
  BeneathFolder* const out = held->put();
  if (name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..") {
    return Status::from_code(kErrOutside);
  }
  const std::string path = parent.path + "\\" + name;
  // The link itself is pinned too, shared for reading only: it cannot be
  // removed, renamed or pointed elsewhere while the folder is used.
  HANDLE link = ::CreateFileW(api_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (link == INVALID_HANDLE_VALUE) return Status::from_code(fail_now());
  out->pins.push_back(reinterpret_cast<intptr_t>(link));
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(link, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    close_beneath(out);
    return Status::from_code(kErrLink);
  }
  HANDLE target = ::CreateFileW(api_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    const int err = fail_now();
    close_beneath(out);
    return Status::from_code(err);
  }
  out->pins.push_back(reinterpret_cast<intptr_t>(target));
  out->handle = reinterpret_cast<intptr_t>(target);
  out->path = path;
  return Status();
}

Status folder_identity(const BeneathFolder& folder, FileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(reinterpret_cast<HANDLE>(folder.handle), &info)) {
    return Status::from_code(fail_now());
  }
  out->volume = info.dwVolumeSerialNumber;
  out->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return Status();
}

bool is_folder_link(const std::string& path, FileIdentity* target) {
  const DWORD attrs = ::GetFileAttributesW(api_path(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  HANDLE h = ::CreateFileW(api_path(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  ::CloseHandle(h);
  if (!ok) return false;
  target->volume = info.dwVolumeSerialNumber;
  target->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

void close_beneath(BeneathFolder* folder) {
  for (intptr_t h : folder->pins) ::CloseHandle(reinterpret_cast<HANDLE>(h));
  folder->pins.clear();
  folder->handle = -1;
}

Status name_facts(const BeneathFolder& folder, const std::string& name, NameFacts* out) {
  *out = NameFacts{};
  HANDLE h = beneath_open(beneath_in(folder, name), true);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    return Status::from_code(e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? kOk : code_of_win(e));
  }
  BY_HANDLE_FILE_INFORMATION info;
  const int err = ::GetFileInformationByHandle(h, &info) ? kOk : fail_now();
  ::CloseHandle(h);
  if (err) return Status::from_code(err);
  out->exists = true;
  out->is_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  out->is_dir = !out->is_link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out->is_file = !out->is_link && !out->is_dir && !(info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
  out->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out->id.volume = info.dwVolumeSerialNumber;
  out->id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return Status();
}

Status move_beneath(const BeneathFolder& from_dir, const std::string& from, const BeneathFolder& to_dir,
                 const std::string& to) {
  // The folders on both ways stay pinned meanwhile, so these paths name
  // what the handles opened.
  return move_file(beneath_in(from_dir, from), beneath_in(to_dir, to));
}

Status remove_file_beneath(const BeneathFolder& folder, const std::string& name) {
  return remove_file(beneath_in(folder, name));
}

Status remove_dir_beneath(const BeneathFolder& folder, const std::string& name) {
  return remove_dir(beneath_in(folder, name));
}

std::FILE* open_file_beneath(const BeneathFolder& folder, const std::string& name) {
  HANDLE h = ::CreateFileW(api_path(beneath_in(folder, name)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD not_plain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & not_plain)) {
    ::CloseHandle(h);
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_RDONLY);
  if (fd < 0) {
    ::CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = ::_fdopen(fd, "rb");
  if (!f) ::_close(fd);
  return f;
}

Status identify_path(const std::string& path, uint64_t* size, FileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (int err = path_information(path, FILE_FLAG_OPEN_REPARSE_POINT, &info)) return Status::from_code(err);
  *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out->volume = info.dwVolumeSerialNumber;
  out->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return Status();
}

// Windows gives no such count cheaply; the caller then assumes the cores are free.
unsigned runnable_threads() { return 0; }

}  // namespace platform

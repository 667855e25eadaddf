// The part of the test support that knows the operating system: the process
// runner (fork and exec; CreateProcessW on Windows), the environment, and the
// odd file-system objects only one system has. Everything else in the tests
// is the same source on every system.
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <io.h>

#include <filesystem>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <thread>

// POSIX leaves it to the program to declare this; start_child reads the sanitizer settings out of
// it.
extern char** environ;
#endif

namespace testsupport {

#ifdef _WIN32

namespace {

// UTF-8 to UTF-16 in two calls: the first gives the length, the second fills the buffer. The empty
// string returns early because the system call rejects a length of 0.
std::wstring os_wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

// A full path in the form that lifts the 260-character limit.
std::wstring os_long(const std::string& path) {
  // native() runs first because the system no longer turns '/' into '\' behind the prefix. For the
  // same reason the path has to be absolute: "." and ".." are not resolved there either.
  std::wstring w = os_wide(native(path));
  if (w.compare(0, 4, L"\\\\?\\") == 0) return w;
  return L"\\\\?\\" + w;
}

// One word of a command line as the C runtime's parser reads it back.
std::wstring os_quote(const std::wstring& a) {
  // A word without blanks or quotes goes as it is. An empty word must be quoted, or the argument
  // would vanish from the line.
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are special to the parser just before a quote: n of them become 2n+1, the last
    // one escaping the quote. One backslash and a quote thus go out as three backslashes and a
    // quote.
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// Windows takes environment names without regard to case, so start_child keys its map by this
// form, and Path and PATH share one entry.
std::wstring os_upper(const std::wstring& s) {
  std::wstring u = s;
  for (wchar_t& c : u) c = static_cast<wchar_t>(::towupper(c));
  return u;
}

// Children by id, so they can be waited for and ended.
std::map<int, HANDLE>& os_children() {
  // start_child adds an entry, wait_child closes the handle and erases it. An open handle also
  // keeps the system from giving the same id to another process.
  static std::map<int, HANDLE> children;
  return children;
}

// The TRUE in the attributes makes the handle inheritable, without which the child could not use
// it as a standard stream. Writing empties or creates the file, reading needs it to exist. A
// failure comes back as INVALID_HANDLE_VALUE.
HANDLE os_inheritable(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return ::CreateFileW(os_wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

void remove_tree(const std::string& path) {
  // The long form, so trees deeper than 260 characters go too; the read-only
  // attribute, which would stop a delete, is taken off first.
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::path(os_long(path));
  // The walk stops at the first error, and remove_all below is tried all the same.
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(root, ec);
}

int open_descriptor_count() {
  // The C runtime's open descriptors, which every stream holds (the
  // process's handle count moves with the system's own threads).
  int n = 0;
  // Descriptors from 2048 up are not looked at.
  for (int fd = 0; fd < 2048; ++fd) {
    if (::_get_osfhandle(fd) != -1) ++n;
  }
  return n;
}

const char* home_var() { return "USERPROFILE"; }

// An empty value removes the variable here, since the C runtime cannot hold an empty one; the
// POSIX version keeps it set and empty.
void set_env(const std::string& name, const std::string& value) {
  ::_wputenv_s(os_wide(name).c_str(), os_wide(value).c_str());
}

void unset_env(const std::string& name) { ::_wputenv_s(os_wide(name).c_str(), L""); }

bool change_dir(const std::string& path) { return ::SetCurrentDirectoryW(os_wide(path).c_str()) != 0; }

std::string current_dir() {
  // With no buffer the call gives the size including the terminator, with one it gives the length
  // without it. The resize therefore cuts the terminator off, and a failure (0) leaves the string
  // empty.
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring w(n, L'\0');
  w.resize(::GetCurrentDirectoryW(n, &w[0]));
  if (w.empty()) return std::string();
  int len = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(len), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], len, nullptr, nullptr);
  return s;
}

bool make_fifo(const std::string&) { return false; }

// The same -1 the POSIX version gives when it cannot read the time.
int64_t access_time(const std::string&) { return -1; }

bool set_file_times(const std::string&, int64_t, int64_t) { return false; }

bool make_symlink(const std::string&, const std::string&) { return false; }

std::string link_text(const std::string&) { return std::string(); }

// With levels 3 and name "d" the file ends up in root\d\d\d. The root must be a full path for
// os_long, and a failure leaves the folders made so far in place.
bool make_deep_tree(const std::string& root, const std::string& name, int levels, const std::string& file,
                    const Bytes& bytes) {
  std::string path = native(root);
  for (int i = 0; i < levels; ++i) {
    path += '\\' + name;
    if (!::CreateDirectoryW(os_long(path).c_str(), nullptr)) return false;
  }
  // CREATE_NEW refuses a file that is already there.
  HANDLE h = ::CreateFileW(os_long(path + '\\' + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  // A short write counts as a failure too.
  bool ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size();
  ::CloseHandle(h);
  return ok;
}

bool set_read_only(const std::string& path, bool on) {
  const std::wstring w = os_long(path);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  // Changes the one bit and keeps the file's other attributes.
  attrs = on ? (attrs | FILE_ATTRIBUTE_READONLY) : (attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  return ::SetFileAttributesW(w.c_str(), attrs) != 0;
}

bool is_read_only(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(os_long(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0;
}

HeldOpen::HeldOpen(const std::string& path) {
  // Sharing for reading alone makes other attempts to write, delete or rename the file fail while
  // this object lives.
  HANDLE h = ::CreateFileW(os_long(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed open is -1, not null, so it is left out of handle_; the destructor then has nothing
  // to close.
  if (h != INVALID_HANDLE_VALUE) handle_ = h;
}

HeldOpen::~HeldOpen() {
  if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));
}

AsOrdinaryUser::AsOrdinaryUser() = default;
AsOrdinaryUser::~AsOrdinaryUser() = default;

bool mount_small_fs(const std::string&, const char*) { return false; }

void unmount_small_fs(const std::string&) {}

int shell_status(const std::string& command) { return std::system(command.c_str()); }

// The body is not run. The -2 stays apart from the -1 the POSIX version gives for a failed fork or
// a child ended by a signal.
int run_with_memory_limit(size_t, int (*)(const std::string&), const std::string&) { return -2; }

// Starts the program with its three streams on files and gives its process id, which wait_child
// and kill_child look up in os_children(). Throws when the process cannot be started.
int start_child(const std::vector<std::string>& argv, const std::string& home, const std::vector<std::string>& extra,
                const std::string& cwd, const std::string& in_path, const std::string& out_path,
                const std::string& err_path) {
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line += L' ';
    // The program's path gets the system's separators; the arguments keep their slashes, since
    // they need not be paths.
    line += os_quote(os_wide(i == 0 ? native(argv[i]) : argv[i]));
  }
  // The system needs its own entries (SystemRoot, PATH, ...): start from this
  // process's environment, then set the sandbox's.
  std::map<std::wstring, std::wstring> env;  // upper-case name -> "Name=value"
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    // The block is a row of null-terminated "Name=value" strings closed by an empty one, so each
    // step skips one string and its terminator.
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
      std::wstring e = p;
      // The search starts at 1 because Windows keeps each drive's current folder under names that
      // begin with '=', such as "=C:". From 0 the name would come out empty.
      size_t eq = e.find(L'=', 1);
      if (eq != std::wstring::npos) env[os_upper(e.substr(0, eq))] = e;
    }
    ::FreeEnvironmentStringsW(block);
  }
  std::vector<std::string> sets = {"HOME=" + home, "USERPROFILE=" + home, "LC_ALL=C"};
  // The caller's entries come last and replace what stands under the same name, HOME included.
  sets.insert(sets.end(), extra.begin(), extra.end());
  for (const std::string& s : sets) {
    std::wstring e = os_wide(s);
    env[os_upper(e.substr(0, e.find(L'=')))] = e;
  }
  std::wstring block;
  // The map hands the entries over sorted by upper-case name, the order Windows expects. Each ends
  // in a null, and one more null closes the block.
  for (const auto& kv : env) block += kv.second + L'\0';
  block += L'\0';

  HANDLE in = os_inheritable(in_path, false);
  HANDLE out = os_inheritable(out_path, true);
  HANDLE err = os_inheritable(err_path, true);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi = {};
  std::wstring dir = os_wide(native(cwd));
  // Wine now and then fails a start when many processes come and go at once
  // (seen once in hundreds of starts of a stop sweep): a start is tried a
  // few times, and the system's code is told when none took.
  BOOL ok = FALSE;
  DWORD why = 0;
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    // CreateProcessW may write into the command line, so it gets the string's own buffer. TRUE
    // passes the inheritable handles on, and the flag says that the block is UTF-16.
    ok = ::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, &block[0],
                          dir.c_str(), &si, &pi);
    // Taken at once, because the CloseHandle calls below could replace the system's last error.
    if (!ok) why = ::GetLastError();
  }
  // The child has its own copies. These are closed before the throw below, so a failed start leaks
  // none.
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  if (!ok) throw std::runtime_error("CreateProcessW failed (error " + std::to_string(why) + ") for " + argv[0]);
  ::CloseHandle(pi.hThread);
  const int pid = static_cast<int>(pi.dwProcessId);
  // The process handle stays open until wait_child has read the exit code.
  os_children()[pid] = pi.hProcess;
  return pid;
}

// A negative timeout waits without end. After a timeout the entry stays, so the child can be
// waited for again; once it has ended the entry goes, and a second call gives -1 as for an unknown
// id.
int wait_child(int pid, int timeout_ms) {
  auto it = os_children().find(pid);
  if (it == os_children().end()) return -1;
  if (::WaitForSingleObject(it->second, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms)) !=
      WAIT_OBJECT_0) {
    return -1;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(it->second, &code);
  ::CloseHandle(it->second);
  os_children().erase(it);
  return static_cast<int>(code);
}

void kill_child(int pid) {
  auto it = os_children().find(pid);
  // Exit code 137, the value the POSIX wait_child gives for a child ended by SIGKILL. The entry is
  // left for a later wait_child to close.
  if (it != os_children().end()) ::TerminateProcess(it->second, 128 + 9);
}

// Past the deadline the remaining time is clamped to 0, which still looks at the child once.
// Without the clamp a negative number would make wait_child wait without end.
bool wait_or_kill(int pid, int* status, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  *status = wait_child(pid, static_cast<int>(std::max<long long>(0, left.count())));
  if (*status >= 0) return true;
  kill_child(pid);
  *status = wait_child(pid, -1);
  return false;
}

std::vector<std::string> unprivileged_wrapper() { return {}; }

OtherFsDir::OtherFsDir(const std::string&) {
  why_not_ = "no second file system: Wine's drives all lie on one Linux file system";
}

OtherFsDir::~OtherFsDir() = default;

#else  // POSIX

namespace {

// Works through folder descriptors, so trees deeper than a path may be long
// (the hostile-name tests make them) are removed too.
void remove_tree_at(int parent, const char* name) {
  struct stat st;
  // Links are not followed, so a link is removed itself and what it points to is left alone.
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(parent, name, 0);
    return;
  }
  // A folder a test locked is opened up first; when that fails the open
  // below fails too and the folder stays.
  if (::fchmodat(parent, name, 0700, 0) != 0) return;
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // From here the stream owns fd, and closedir closes it; the plain close is for the case where
    // no stream was made.
    if (DIR* d = ::fdopendir(fd)) {
      // The names are gathered first because POSIX does not say what readdir returns once entries
      // are removed during the walk.
      std::vector<std::string> names;
      while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      }
      for (const std::string& n : names) remove_tree_at(::dirfd(d), n.c_str());
      ::closedir(d);
    } else {
      ::close(fd);
    }
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

// A relative path counts from the current folder; an absolute one ignores AT_FDCWD.
void remove_tree(const std::string& path) { remove_tree_at(AT_FDCWD, path.c_str()); }

// The count takes in ".", ".." and the descriptor opened for the listing itself, so the difference
// between two calls is what tells something.
int open_descriptor_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

const char* home_var() { return "HOME"; }

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

bool change_dir(const std::string& path) { return ::chdir(path.c_str()) == 0; }

std::string current_dir() {
  // With a null buffer getcwd allocates one of the size it needs, which has to be freed here.
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return std::string();
  std::string s = cwd;
  std::free(cwd);
  return s;
}

bool make_fifo(const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

// Whole seconds, or -1 when the file cannot be read. A link gives the time of the file it points
// to.
int64_t access_time(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_atime) : -1;
}

bool set_file_times(const std::string& path, int64_t accessed, int64_t modified) {
  // The nanoseconds stay 0, and the order is fixed by utimensat: access time first, then
  // modification time.
  struct timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(accessed);
  times[1].tv_sec = static_cast<time_t>(modified);
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The target is stored as text and need not exist.
bool make_symlink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

std::string link_text(const std::string& path) {
  char buf[4096];
  // readlink adds no terminator, so the length comes from its result. Anything but a link gives an
  // empty string, and a text over 4096 bytes is cut.
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool make_deep_tree(const std::string& root, const std::string& name, int levels, const std::string& file,
                    const Bytes& bytes) {
  // Each step works from the descriptor of the folder above, so no call sees more than one name
  // and the tree may grow deeper than a path may be long.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  for (int i = 0; i < levels; ++i) {
    // A folder already there makes mkdirat fail, and with it the whole call. The descriptor above
    // is closed before the result is looked at, so neither outcome leaks it.
    int next = ::mkdirat(fd, name.c_str(), 0777) == 0 ? ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    ::close(fd);
    if (next < 0) return false;
    fd = next;
  }
  int f = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ::close(fd);
  if (f < 0) return false;
  bool ok = ::write(f, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(f);
  return ok;
}

// Sets the whole mode, not just the write bits: turning it off leaves 0644 whatever the mode was
// before.
bool set_read_only(const std::string& path, bool on) { return ::chmod(path.c_str(), on ? 0444 : 0644) == 0; }

bool is_read_only(const std::string& path) {
  struct stat st;
  // Read-only means that no one has a write bit, so 0444 is and 0644 is not. It says nothing about
  // root, who may write regardless.
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

// Opening a file locks nothing here.
HeldOpen::HeldOpen(const std::string&) {}

HeldOpen::~HeldOpen() = default;

AsOrdinaryUser::AsOrdinaryUser() {
  if (::geteuid() != 0) return;
  // seteuid changes the effective user alone. The real user stays root, which is what lets the
  // destructor switch back. When the test does not run as root nothing changes and switched_ stays
  // as it was.
  switched_ = ::seteuid(65534) == 0;
  if (!switched_) ADD_FAILURE() << "cannot work as an ordinary user";
}

AsOrdinaryUser::~AsOrdinaryUser() {
  if (switched_ && ::seteuid(0) != 0) ADD_FAILURE() << "cannot work as root again";
}

bool mount_small_fs(const std::string& dir, const char* size) {
  // The folder is made before the check for root, so it is there even when the result is false.
  make_dirs(dir);
  std::string opts = std::string("size=") + size;
  return ::geteuid() == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

// MNT_DETACH takes the mount out of the tree even while files in it are still open.
void unmount_small_fs(const std::string& dir) { ::umount2(dir.c_str(), MNT_DETACH); }

int shell_status(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The limit is set in a forked child, so it ends with that child and leaves the test alone. Just
// the low eight bits of the body's result come back; what it changes in memory is lost. A failed
// fork or an end by signal gives -1.
int run_with_memory_limit(size_t bytes, int (*body)(const std::string&), const std::string& arg) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    struct rlimit lim = {bytes, bytes};
    ::setrlimit(RLIMIT_AS, &lim);
    // _exit skips the exit handlers and the flushing of stream buffers copied from the test, whose
    // text would otherwise be written twice.
    _exit(body(arg));
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int start_child(const std::vector<std::string>& argv_words, const std::string& home,
                const std::vector<std::string>& extra, const std::string& cwd, const std::string& in_path,
                const std::string& out_path, const std::string& err_path) {
  // Unlike on Windows, the child's environment is built from nothing, so the tester's own
  // variables do not leak in. It is put together before the fork.
  std::vector<std::string> envs = {"HOME=" + home, "PATH=/usr/bin:/bin", "LC_ALL=C"};
  for (char** e = environ; *e; ++e) {
    // Sanitizer settings must reach the child in sanitizer builds.
    if (std::strncmp(*e, "ASAN_", 5) == 0 || std::strncmp(*e, "UBSAN_", 6) == 0 ||
        std::strncmp(*e, "LSAN_", 5) == 0) {
      envs.push_back(*e);
    }
  }
  envs.insert(envs.end(), extra.begin(), extra.end());
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
#ifdef __linux__
    // Dies with the test, should the test itself be killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    // The files are opened before the chdir below, so relative paths count from the test's current
    // folder and not from cwd.
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child cannot throw into the test, so trouble shows as its exit status: 126 when the
    // files or folder fail, 127 when the program cannot be run.
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    // execve wants pointers to non-const characters but does not write to them. The strings
    // outlive the call.
    for (const std::string& a : argv_words) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string exe = argv_words[0];
    // execve does not search PATH, so a bare name is taken from /usr/bin: "sh" becomes
    // /usr/bin/sh.
    if (exe.find('/') == std::string::npos) exe = "/usr/bin/" + exe;
    ::execve(exe.c_str(), argv.data(), envp.data());
    // Reached when execve failed, since on success it does not return.
    _exit(127);
  }
  return pid;
}

int wait_child(int pid, int timeout_ms) {
  int status = 0;
  if (timeout_ms < 0) {
    // A signal to the test may interrupt the wait, which then starts again.
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
  } else {
    // Polls, so a child that never ends cannot hold the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The child is asked for before the clock is read, so a timeout of 0 still finds one that has
    // ended. After a timeout the child is not reaped and can be waited for again.
    while (::waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // An end by signal is told as a shell tells it: SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Sends the signal and returns; a wait must still follow to reap the child.
void kill_child(int pid) { ::kill(pid, SIGKILL); }

// Looks about once a millisecond until the child ends or the deadline passes. False means that the
// deadline came and the child was killed; *status is set either way.
bool wait_or_kill(int pid, int* status, std::chrono::steady_clock::time_point deadline) {
  int raw = 0;
  bool ended = true;
  for (;;) {
    const pid_t got = ::waitpid(pid, &raw, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // Reaps the killed child, so no zombie is left and raw holds how it ended.
      while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
      }
      ended = false;
      break;
    }
    ::usleep(1000);
  }
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return ended;
}

// Words to put in front of a command so that it runs with another user and group and no further
// groups. The list is empty when the test is not root or setpriv is absent, and the command then
// runs unchanged.
std::vector<std::string> unprivileged_wrapper() {
  if (::geteuid() != 0 || !file_exists("/usr/bin/setpriv")) return {};
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

namespace {

bool other_dev(const std::string& dir, dev_t near) {
  // Two folders lie on different file systems when their device numbers differ. The folder must
  // also be writable, as fresh_dir_in makes one inside it.
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev != near &&
         ::access(dir.c_str(), W_OK) == 0;
}

std::string fresh_dir_in(const std::string& base) {
  std::string tmpl = base + "/trovfs.XXXXXX";
  // mkdtemp replaces the Xs in place, so it needs a writable, null-terminated copy. A failure
  // gives an empty string.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return ::mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

}  // namespace

// Looks first for a folder that already lies on another device than `near`, and mounts a tmpfs as
// a last resort. Without root that leaves a reason in why_not_; as root a failed mount throws
// instead.
OtherFsDir::OtherFsDir(const std::string& near) {
  struct stat st;
  if (::stat(near.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + near);
  std::vector<std::string> candidates = {"/dev/shm"};
  if (const char* t = std::getenv("TMPDIR")) {
    // An empty TMPDIR counts as not set.
    if (*t) candidates.emplace_back(t);
  }
  candidates.emplace_back("/var/tmp");
  candidates.emplace_back("/tmp");
  for (const std::string& c : candidates) {
    if (other_dev(c, st.st_dev)) {
      // A candidate where no folder can be made is passed over for the next one.
      path_ = fresh_dir_in(c);
      if (ok()) return;
    }
  }
  if (::geteuid() != 0) {
    why_not_ = "no second file system: /dev/shm, $TMPDIR, /var/tmp and /tmp share one device, "
               "and mounting a tmpfs needs root";
    return;
  }
  // The mount point lies inside `near` itself; mounting is what gives it a device of its own.
  mount_point_ = fresh_dir_in(near);
  if (mount_point_.empty() || ::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=16m") != 0) {
    throw std::runtime_error("root, yet cannot mount a tmpfs at " + mount_point_ + ": " + std::strerror(errno));
  }
  path_ = mount_point_;
}

OtherFsDir::~OtherFsDir() {
  // A mounted tmpfs takes its contents with it, so detaching it and removing the mount point is
  // enough. A folder made on an existing file system has to be emptied before rmdir accepts it.
  if (!mount_point_.empty()) {
    ::umount2(mount_point_.c_str(), MNT_DETACH);
    ::rmdir(mount_point_.c_str());
  } else if (ok()) {
    clear_folder(path_);
    ::rmdir(path_.c_str());
  }
}

#endif

}  // namespace testsupport

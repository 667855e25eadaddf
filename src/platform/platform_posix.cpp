// POSIX implementation of the platform layer.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/platform_common_internal.h"
#include "platform/platform_fault_internal.h"

namespace platform {
namespace {

uint64_t g_dir_changes = 0;  // see current_dir_changes

int code_of_errno(int e) {
  // A failure without a reason still fails, as a generic I/O error; it must
  // not read as access denied (5 is also EIO's number here).
  if (e == 0) e = EIO;
  switch (e) {
    case EEXIST: return kErrAlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS: return kErrAccessDenied;
    default:
      // Keep codes that collide with the ones we tell apart distinct.
      if (e == kErrAccessDenied || e == kErrNoMoreFiles || e == kErrAlreadyExists) return 10000 + e;
      return e;
  }
}

int fail_now() { return code_of_errno(errno); }

// Each step is counted for the stop switch; errno is that of the failed call.
int rename_noreplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  fault_mutation();
  long r = ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /* RENAME_NOREPLACE */);
  if (r == 0) return kOk;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
  // File systems without renameat2: a hard link fails on an existing target,
  // so no file is ever replaced; the source name is dropped afterwards.
  fault_mutation();
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  fault_mutation();
  if (::unlink(from.c_str()) != 0) {
    int saved = errno;
    fault_mutation();
    ::unlink(to.c_str());
    errno = saved;
    return -1;
  }
  return kOk;
}

// Copies `in` to `out` whole and flushes it to disk.
int copy_bytes(int in, int out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_now();
    }
    if (n == 0) break;
    ssize_t off = 0;
    while (off < n) {
      fault_mutation();
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail_now();
      }
      off += w;
    }
  }
  fault_mutation();
  return fault_skip_sync() || ::fsync(out) == 0 ? kOk : fail_now();
}

// The text of a link: through `fd` where it is an O_PATH handle of the link
// (so it is that very link's), else by `path`; `out` stays untouched on
// failure.
int read_link_text(int fd, const std::string& path, std::string* out) {
  std::vector<char> buf(256);
  for (;;) {
#ifdef O_PATH
    const ssize_t n = fd >= 0 ? ::readlinkat(fd, "", buf.data(), buf.size())
                              : ::readlink(path.c_str(), buf.data(), buf.size());
#else
    (void)fd;
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
#endif
    if (n < 0) return fail_now();
    if (static_cast<size_t>(n) < buf.size()) {
      out->assign(buf.data(), static_cast<size_t>(n));
      return kOk;
    }
    if (buf.size() > (1u << 20)) return ENAMETOOLONG;
    buf.resize(buf.size() * 2);
  }
}

// A claim that is a link, held as the link itself. With O_PATH the handle
// pins the link whose text is read; without it the text is read by name
// and the identity check before the removal guards the rest.
int open_claimed_link(const std::string& claim, ClaimedSource* out) {
  struct stat st;
#ifdef O_PATH
  const int fd = ::open(claim.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_now();
  int err = ::fstat(fd, &st) == 0 ? kOk : fail_now();
  if (!err && !S_ISLNK(st.st_mode)) err = kErrAccessDenied;
  if (!err) err = read_link_text(fd, claim, &out->link_text);
  if (err) {
    ::close(fd);
    return err;
  }
  out->handle = fd;
#else
  if (::lstat(claim.c_str(), &st) != 0) return fail_now();
  if (!S_ISLNK(st.st_mode)) return kErrAccessDenied;
  if (int err = read_link_text(-1, claim, &out->link_text)) return err;
#endif
  out->link = true;
  out->volume = static_cast<uint64_t>(st.st_dev);
  out->index = static_cast<uint64_t>(st.st_ino);
  return kOk;
}

// Holds the file under `claim`: never through a link, never a pipe.
int open_claimed(const std::string& claim, ClaimedSource* out) {
  // O_NONBLOCK: a pipe put under the claim name cannot hang the move before
  // the check below turns it down.
  const int fd = ::open(claim.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? open_claimed_link(claim, out) : fail_now();
  struct stat st;
  int err = ::fstat(fd, &st) == 0 ? kOk : fail_now();
  if (!err && !S_ISREG(st.st_mode)) err = kErrAccessDenied;
  if (err) {
    ::close(fd);
    return err;
  }
  out->handle = fd;
  out->mode = static_cast<uint32_t>(st.st_mode & 07777);
  out->volume = static_cast<uint64_t>(st.st_dev);
  out->index = static_cast<uint64_t>(st.st_ino);
  return kOk;
}

int folder_fd(const Folder& f) { return static_cast<int>(f.handle); }

// Whether a short read of a regular file in this folder can only mean its
// end. True on the local disk file systems of Linux, whose reads of regular
// files return less than asked only at the end; elsewhere (network and user
// space file systems) a short read is read again until it gives 0.
bool folder_reads_whole(int fd) {
#ifdef __linux__
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0x794C7630UL:  // overlayfs
    case 0xF2F52010UL:  // f2fs
      return true;
    default:
      return false;
  }
#else
  (void)fd;
  return false;
#endif
}

int folder_adopt(int fd, Folder* out) {
  out->handle = fd;
  out->reads_whole = folder_reads_whole(fd);
  return kOk;
}

// One entry of a raw listing: its kind from the listing where it says, from
// a stat of the name where it does not. False for what the walk never sees.
bool list_take(int dfd, const char* name, unsigned char type, bool* is_dir, bool* link) {
  struct stat st;
  switch (type) {
    case DT_DIR:
      *is_dir = true;
      return true;
    case DT_REG:
      return true;
    case DT_LNK:
      // Followed for files, never into a folder.
      if (::fstatat(dfd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
      *link = true;
      return true;
    case DT_UNKNOWN:
      if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;  // vanished
      if (S_ISLNK(st.st_mode)) {
        if (::fstatat(dfd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
        *link = true;
      }
      *is_dir = S_ISDIR(st.st_mode);
      return *is_dir || S_ISREG(st.st_mode);
    default:
      return false;  // pipes, devices, sockets
  }
}

void* thread_trampoline(void* arg) {
  reinterpret_cast<void (*)()>(arg)();
  return nullptr;
}

struct ThreadWork {
  void (*body)(void*);
  void* arg;
};

void* thread_work_trampoline(void* p) {
  const ThreadWork work = *static_cast<ThreadWork*>(p);
  delete static_cast<ThreadWork*>(p);
  work.body(work.arg);
  return nullptr;
}

// A listing stream for a folder named by path; the error code, or kOk.
int open_dir_stream(const std::string& folder, DIR** out) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return fail_now();
  *out = ::fdopendir(dfd);
  if (*out) return kOk;
  int err = fail_now();
  ::close(dfd);
  return err;
}

// The next entry of a listing, or null at its end; `*err` is set when the
// listing failed rather than ended.
struct dirent* next_dirent(DIR* dir, int* err) {
  errno = 0;
  struct dirent* de = ::readdir(dir);
  if (!de && errno != 0) *err = fail_now();
  return de;
}

}  // namespace

void start_process(int argc, char** argv, std::vector<std::string>* words) {
  words->assign(argv, argv + argc);  // already bytes as the user typed them
  // A walk holds a handle for each level it is in, and the handle table
  // grows as it fills: a growth while a second thread lives waits for a
  // grace period of the kernel's (milliseconds to tens of them on a busy
  // machine). Grown here, before any thread, the table has room for a walk
  // thousands of folders deep; it costs four calls and no user memory.
  reserve_handles(4096);
}

Status get_current_dir(std::string* out) {
  if (int f = fault_take(FaultOp::kDir)) return Status::from_code(f);
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      *out = buf.data();
      return Status();
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return Status::from_code(fail_now());
    buf.resize(buf.size() * 2);
  }
}

Status set_current_dir(const std::string& path) {
  if (int f = fault_take(FaultOp::kDir)) return Status::from_code(f);
  ++g_dir_changes;
  return Status::from_code(::chdir(path.c_str()) == 0 ? kOk : fail_now());
}

uint64_t current_dir_changes() { return g_dir_changes; }

Status get_program_path(std::string* out) { return Status::from_code(read_link_text(-1, "/proc/self/exe", out)); }

Status get_home_dir(std::string* out) {
  const char* home = std::getenv("HOME");
  if (home && *home) {
    *out = home;
    return Status();
  }
  // A service or `env -i` leaves HOME unset: the password database still
  // knows the user's home.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  struct passwd entry;
  struct passwd* found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0) return Status::from_code(rc);
  if (!found || !found->pw_dir || found->pw_dir[0] != '/') return Status::from_code(ENOENT);
  *out = found->pw_dir;
  return Status();
}

namespace {

// An XDG base folder from `variable`, or `fallback` below the home folder
// when it is unset or not an absolute path (a relative value is not valid).
int xdg_base_dir(const char* variable, const char* fallback, std::string* out) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') {
    *out = value;
    return kOk;
  }
  std::string home;
  if (Status rc = get_home_dir(&home); !rc.ok()) return rc.code();
  *out = home + fallback;
  return kOk;
}

}  // namespace

Status get_user_state_dir(std::string* out) {
  return Status::from_code(xdg_base_dir("XDG_STATE_HOME", "/.local/state", out));
}

void get_config_dirs(std::vector<std::string>* out) {
  out->clear();
  std::string user;
  if (xdg_base_dir("XDG_CONFIG_HOME", "/.config", &user) == kOk) out->push_back(user);
  out->push_back("/etc");
}

bool is_installed_path(const std::string& exe_path) {
  // /usr/local is below /usr. A package manager owns these folders: what a
  // run writes there would outlive the package.
  for (const char* prefix : {"/usr/", "/opt/"}) {
    if (exe_path.compare(0, std::strlen(prefix), prefix) == 0) return true;
  }
  return false;
}

Status check_dir_writable(const std::string& folder) {
  // The effective user decides, as it does for the write itself; EROFS
  // reports a read-only mount even to root.
  return Status::from_code(::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? kOk : fail_now());
}

Status os_list_folder(const std::string& folder, std::vector<DirEntry>* out) {
  out->clear();
  if (int f = fault_take(FaultOp::kList)) return Status::from_code(f);
  DIR* dir = nullptr;
  if (int err = open_dir_stream(folder, &dir)) return Status::from_code(err);
  const int dfd = ::dirfd(dir);
  int err = kOk;
  while (struct dirent* de = next_dirent(dir, &err)) {
    const char* name = de->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // lstat first: a link is followed for files but never into a folder.
    struct stat st;
    if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
    if (S_ISLNK(st.st_mode)) {
      if (::fstatat(dfd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    DirEntry e;
    e.name = name;
    e.is_dir = S_ISDIR(st.st_mode);
    e.hidden = name[0] == '.';
    e.size = e.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
    e.size_low = static_cast<uint32_t>(e.size & 0xFFFFFFFFu);
    out->push_back(std::move(e));
  }
  ::closedir(dir);
  return Status::from_code(err);
}

Status os_open_folder(const std::string& path, Folder* out) {
  if (int f = fault_take(FaultOp::kDir)) return Status::from_code(f);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::from_code(fail_now());
  return Status::from_code(folder_adopt(fd, out));
}

Status os_open_subfolder(const Folder& parent, const std::string& name, Folder* out) {
  if (int f = fault_take(FaultOp::kDir)) return Status::from_code(f);
  // The folder is reached without following a link, then opened again as
  // "." from inside it: that lookup needs the right to search the folder, so
  // a folder whose files could not be opened is refused here, as a change
  // of folder into it would be.
#ifdef O_PATH
  int path_fd = ::openat(folder_fd(parent), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (path_fd < 0) return Status::from_code(fail_now());
  int fd = ::openat(path_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int err = fd < 0 ? fail_now() : kOk;
  ::close(path_fd);
  if (fd < 0) return Status::from_code(err);
#else
  struct stat st;
  if (::fstatat(folder_fd(parent), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Status::from_code(fail_now());
  if (!S_ISDIR(st.st_mode)) return Status::from_code(ENOTDIR);
  const std::string through = name + "/.";
  int fd = ::openat(folder_fd(parent), through.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::from_code(fail_now());
#endif
  return Status::from_code(folder_adopt(fd, out));
}

void os_close_folder(Folder* folder) {
  if (folder->handle >= 0) ::close(folder_fd(*folder));
  folder->handle = -1;
}

Status enter_folder(const Folder& folder) {
  if (int f = fault_take(FaultOp::kDir)) return Status::from_code(f);
  ++g_dir_changes;  // a change of folder like any other, for those who follow it
  return Status::from_code(::fchdir(folder_fd(folder)) == 0 ? kOk : fail_now());
}

Status os_list_open_folder(const Folder& folder, FolderEntries* out, const FileFilter& filter) {
  out->clear();
  if (int f = fault_take(FaultOp::kList)) return Status::from_code(f);
  const int dfd = folder_fd(folder);
  int err = kOk;
  auto take = [&](const char* name, unsigned char type) {
    if (err != kOk || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    // Where the type is known, a file that is not wanted is passed over
    // before any stat of it: a link is at most a file here, never a folder.
    const bool typed = type == DT_REG || type == DT_LNK;
    if (typed && !filter.keeps(name)) return;
    bool is_dir = false;
    bool link = false;
    if (!list_take(dfd, name, type, &is_dir, &link)) return;
    if (!typed && !is_dir && !filter.keeps(name)) return;
    if (!out->add(name, std::strlen(name), is_dir, name[0] == '.', link)) err = os_code_no_memory().code();
  };
#ifdef __linux__
  // The raw listing, read straight from the folder's own descriptor (which is
  // fresh, so at its start) in large blocks: two calls for most folders.
  alignas(8) static thread_local char block[32768];
  while (err == kOk) {
    ssize_t n = ::getdents64(dfd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = fail_now();
      break;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* de = reinterpret_cast<const struct dirent64*>(block + at);
      take(de->d_name, de->d_type);
      at += de->d_reclen;
    }
  }
#else
  // Elsewhere through a duplicate, so closing the listing leaves the folder open.
  int lfd = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lfd < 0) return Status::from_code(fail_now());
  DIR* dir = ::fdopendir(lfd);
  if (!dir) {
    err = fail_now();
    ::close(lfd);
    return Status::from_code(err);
  }
  while (err == kOk) {
    struct dirent* de = next_dirent(dir, &err);
    if (!de) break;
    take(de->d_name, de->d_type);
  }
  ::closedir(dir);
#endif
  return Status::from_code(err);
}

void reserve_handles(int count) {
  struct rlimit lim;
  if (count < 1 || ::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  const rlim_t most = lim.rlim_cur == RLIM_INFINITY ? static_cast<rlim_t>(count) : lim.rlim_cur;
  const int top = static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(count), most)) - 1;
  // A duplicate at the highest number wanted grows the table once, to hold
  // it; the table keeps its size once the duplicate is closed.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const int high = top > fd ? ::fcntl(fd, F_DUPFD_CLOEXEC, top) : -1;
  if (high >= 0) ::close(high);
  ::close(fd);
}

bool file_opens_at(const Folder& folder, const std::string& path) {
  if (fault_take(FaultOp::kOpenRead)) return false;
  int fd = ::openat(folder_fd(folder), path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

namespace {

// Reads `fd` until its end or `cap` bytes, then closes it; `*got` is the
// count delivered. Where `short_is_end`, a short read is taken as the end,
// which saves the final read that would return 0.
int read_and_close(int fd, void* buf, uint32_t cap, bool short_is_end, uint32_t* got) {
  uint32_t done = 0;
  int err = kOk;
  while (done < cap) {
    ssize_t n = ::read(fd, static_cast<char*>(buf) + done, cap - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = fail_now();
      break;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
    if (short_is_end) break;
  }
  ::close(fd);
  *got = done;
  return err;
}

#ifdef O_NOATIME
std::atomic<bool> g_noatime_refused{false};
#endif

// Opens `name` in `dir` for reading its bytes. Reading a file for its CRC is
// no access its owner wants recorded, and the time each first read would
// write dirties the inode: over a tree copied with its old times, those
// writes made the journal's one sync several times slower. The kernel allows
// O_NOATIME on one's own files only; after the first refusal a run stops
// asking.
int open_unrecorded(int dir, const char* name, int flags) {
#ifdef O_NOATIME
  if (!g_noatime_refused.load(std::memory_order_relaxed)) {
    const int fd = ::openat(dir, name, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    g_noatime_refused.store(true, std::memory_order_relaxed);
  }
#endif
  return ::openat(dir, name, flags);
}

}  // namespace

Status os_read_entry(const Folder& folder, const char* name, bool link, void* buf, uint32_t cap, uint32_t* got) {
  *got = 0;
  if (int f = fault_take(FaultOp::kOpenRead)) return Status::from_code(f);
  // O_NONBLOCK: a pipe put in a file's place since the listing cannot hang the run.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (link ? 0 : O_NOFOLLOW);
  const int fd = open_unrecorded(folder_fd(folder), name, flags);
  if (fd < 0) return Status::from_code(fail_now());
  return Status::from_code(read_and_close(fd, buf, cap, folder.reads_whole, got));
}

Status os_stat_path(const std::string& path, DirEntry* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Status::from_code(fail_now());
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Status::from_code(kErrAccessDenied);
  DirEntry e;
  size_t slash = path.find_last_of('/');
  e.name = slash == std::string::npos ? path : path.substr(slash + 1);
  e.is_dir = S_ISDIR(st.st_mode);
  e.hidden = !e.name.empty() && e.name[0] == '.';
  e.size = e.is_dir ? 0 : static_cast<uint64_t>(st.st_size);
  e.size_low = static_cast<uint32_t>(e.size & 0xFFFFFFFFu);
  *out = std::move(e);
  return Status();
}

std::FILE* os_open_file(const std::string& path, const char* mode, Status* error) {
  bool writes = false;
  if (int f = fault_open(mode, &writes)) {
    *error = Status::from_code(f);
    return nullptr;
  }
  // A reader must not block on a pipe or a device that only looks like a file.
  if (!writes) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      errno = EACCES;
      *error = Status::from_code(kErrAccessDenied);
      return nullptr;
    }
  }
  std::FILE* f = std::fopen(path.c_str(), mode);
  *error = Status::from_code(f ? kOk : fail_now());
  return f;
}

Status write_stream(std::FILE* f, const void* data, size_t size) {
  if (int e = fault_take(FaultOp::kWrite)) return Status::from_code(e);
  if (size == 0) return Status();
  errno = 0;
  return Status::from_code(std::fwrite(data, 1, size, f) == size ? kOk : fail_now());
}

Status close_stream(std::FILE* f, bool durable) {
  int err = fault_take(FaultOp::kWrite);
  errno = 0;
  if (std::fflush(f) != 0 && !err) err = fail_now();
  // An earlier buffered write that failed leaves only the error flag.
  if (std::ferror(f) && !err) err = EIO;
  if (durable && !err && !fault_skip_sync() && ::fsync(::fileno(f)) != 0) err = fail_now();
  errno = 0;
  if (std::fclose(f) != 0 && !err) err = fail_now();
  return Status::from_code(err);
}

std::FILE* open_append_stream(const std::string& path, uint64_t* size, Status* error) {
  bool writes = false;
  if (int f = fault_open("a", &writes)) {
    *error = Status::from_code(f);
    return nullptr;
  }
  // Not blocking on a pipe while the type is checked; the file then takes
  // ordinary writes.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = Status::from_code(fail_now());
    return nullptr;
  }
  struct stat st;
  int bad = kOk;
  if (::fstat(fd, &st) != 0) {
    bad = fail_now();
  } else if (!S_ISREG(st.st_mode)) {
    bad = kErrAccessDenied;
  } else if (::fcntl(fd, F_SETFL, O_APPEND) != 0) {
    bad = fail_now();
  }
  std::FILE* f = bad ? nullptr : ::fdopen(fd, "a");
  if (!f) {
    *error = Status::from_code(bad ? bad : fail_now());
    ::close(fd);
    return nullptr;
  }
  *size = static_cast<uint64_t>(st.st_size);
  *error = Status();
  return f;
}

Status close_append_stream(std::FILE* f, uint64_t length, bool give_up, Status* cut) {
  *cut = Status();
  // A second descriptor outlives the stream, so a cut comes after the
  // close's last flush.
  const int fd = ::dup(::fileno(f));
  const int dup_error = fd < 0 ? fail_now() : kOk;
  const int err = close_stream(f, false).code();
  if (!give_up && err == kOk) {
    if (fd >= 0) ::close(fd);
    return Status();
  }
  if (fd < 0) {
    *cut = Status::from_code(dup_error);
    return Status::from_code(err);
  }
  *cut = Status::from_code(fault_take(FaultOp::kWrite));
  if (cut->ok()) {
    fault_mutation();
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) *cut = Status::from_code(fail_now());
  }
  ::close(fd);
  return Status::from_code(err);
}

Status sync_folder(const std::string& path) {
  if (int e = fault_take(FaultOp::kWrite)) return Status::from_code(e);
  if (fault_skip_sync()) return Status();
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::from_code(fail_now());
  int err = ::fsync(fd) == 0 ? kOk : fail_now();
  // Some file systems cannot sync a folder at all; that is no lost write.
  if (err == EINVAL || err == ENOTSUP) err = kOk;
  ::close(fd);
  return Status::from_code(err);
}

std::string error_text(int code) {
  int e = code;
  if (code == kErrAccessDenied) {
    e = EACCES;
  } else if (code == kErrAlreadyExists) {
    e = EEXIST;
  } else if (code == kErrNoMoreFiles) {
    return "No more files";
  } else if (code > 10000) {
    e = code - 10000;
  }
  return std::strerror(e);
}

Status read_file(const std::string& path, void* buf, uint32_t size, uint32_t* got) {
  *got = 0;
  if (int f = fault_take(FaultOp::kOpenRead)) return Status::from_code(f);
  // O_NONBLOCK keeps a FIFO that slipped past the listing from hanging the run.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Status::from_code(fail_now());
  return Status::from_code(read_and_close(fd, buf, size, false, got));
}

Status os_open_read_file(const std::string& path, ReadFile* out) {
  *out = ReadFile{};
  if (int f = fault_take(FaultOp::kOpenRead)) return Status::from_code(f);
  // O_NONBLOCK: a pipe in a file's place cannot hang the run before the
  // check below turns it down; on a regular file the flag changes nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Status::from_code(fail_now());
  struct stat st;
  int err = ::fstat(fd, &st) == 0 ? kOk : fail_now();
  if (!err && !S_ISREG(st.st_mode)) err = kErrAccessDenied;
  if (err) {
    ::close(fd);
    return Status::from_code(err);
  }
  out->handle = fd;
  out->size = static_cast<uint64_t>(st.st_size);
  return Status();
}

Status read_at(const ReadFile& file, uint64_t offset, void* buf, uint32_t size, uint32_t* got) {
  uint32_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(static_cast<int>(file.handle), static_cast<char*>(buf) + done, size - done,
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return Status::from_code(fail_now());
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *got = done;
  return Status();
}

void close_read_file(ReadFile* file) {
  if (file->handle >= 0) ::close(static_cast<int>(file->handle));
  file->handle = -1;
}

Status os_rename_noreplace(const std::string& from, const std::string& to) {
  if (rename_noreplace(from, to) == kOk) return Status();
  return Status::from_code(errno == EXDEV ? kCrossDevice : fail_now());
}

Status os_check_file_or_link(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Status::from_code(fail_now());
  return Status::from_code(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? kOk : kErrAccessDenied);
}

bool os_check_taken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Status os_claim_source(const std::string& from, const std::string& claim, ClaimedSource* out) {
  *out = ClaimedSource{};
  if (Status rc = os_rename_noreplace(from, claim); !rc.ok()) return rc;
  const int err = open_claimed(claim, out);
  if (err) os_give_back_claimed(out, claim, from);
  return Status::from_code(err);
}

void os_give_back_claimed(ClaimedSource*, const std::string& claim, const std::string& from) {
  (void)os_rename_noreplace(claim, from);
}

Status os_make_temp_copy(const ClaimedSource& source, const std::string& path) {
  fault_mutation();
  if (source.link) {
    if (::symlink(source.link_text.c_str(), path.c_str()) == 0) return Status();
    // A file system without links (FAT) refuses one with EPERM: no denied
    // access, which would send the move on to the duplicates folder.
    return Status::from_code(errno == EPERM ? ENOTSUP : fail_now());
  }
  const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(source.mode));
  if (out < 0) return Status::from_code(fail_now());
  int err = copy_bytes(static_cast<int>(source.handle), out);
  if (::close(out) != 0 && !err) err = fail_now();
  if (err) os_drop(path);
  return Status::from_code(err);
}

Status os_remove_claimed(ClaimedSource* source, const std::string& claim) {
  // POSIX removes by name only: the name is checked to hold the file that
  // was copied right before it goes.
  struct stat st;
  if (::lstat(claim.c_str(), &st) != 0) return Status::from_code(fail_now());
  if (static_cast<uint64_t>(st.st_dev) != source->volume || static_cast<uint64_t>(st.st_ino) != source->index) {
    return os_code_busy();
  }
  fault_mutation();
  return Status::from_code(::unlink(claim.c_str()) == 0 ? kOk : fail_now());
}

void os_close_claimed(ClaimedSource* source) {
  if (source->handle >= 0) ::close(static_cast<int>(source->handle));
  source->handle = -1;
}

void os_drop(const std::string& path) {
  fault_mutation();
  ::unlink(path.c_str());
}

Status os_code_busy() { return Status::from_code(EBUSY); }

Status os_code_io() { return Status::from_code(EIO); }

Status os_code_no_memory() { return Status::from_code(ENOMEM); }

Status remove_move_temporaries(const std::string& folder, std::vector<std::string>* removed) {
  DIR* dir = nullptr;
  if (int err = open_dir_stream(folder, &dir)) return Status::from_code(err);
  const int dfd = ::dirfd(dir);
  std::vector<std::string> found;
  while (struct dirent* de = ::readdir(dir)) {
    if (is_move_temporary(de->d_name)) found.emplace_back(de->d_name);
  }
  std::sort(found.begin(), found.end());
  for (const std::string& name : found) {
    struct stat st;
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    fault_mutation();
    if (::unlinkat(dfd, name.c_str(), 0) == 0) removed->push_back(name);
  }
  ::closedir(dir);
  return Status();
}

Status replace_file(const std::string& from, const std::string& to) {
  if (int f = fault_take(FaultOp::kMove)) return Status::from_code(f);
  fault_mutation();
  return Status::from_code(::rename(from.c_str(), to.c_str()) == 0 ? kOk : fail_now());
}

Status remove_file(const std::string& path) {
  fault_mutation();
  return Status::from_code(::unlink(path.c_str()) == 0 ? kOk : fail_now());
}

Status remove_leftover(const std::string& path, bool* removed) {
  *removed = false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Status::from_code(errno == ENOENT ? kOk : fail_now());
  if (S_ISDIR(st.st_mode)) return Status::from_code(kErrAccessDenied);
  fault_mutation();
  if (::unlink(path.c_str()) != 0) return Status::from_code(errno == ENOENT ? kOk : fail_now());
  *removed = true;
  return Status();
}

Status os_make_dir(const std::string& path) {
  if (int f = fault_take(FaultOp::kMakeDir)) return Status::from_code(f);
  fault_mutation();
  return Status::from_code(::mkdir(path.c_str(), 0777) == 0 ? kOk : fail_now());
}

Status remove_dir(const std::string& path) {
  fault_mutation();
  return Status::from_code(::rmdir(path.c_str()) == 0 ? kOk : fail_now());
}

Status file_identity(const std::string& path, FileIdentity* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Status::from_code(fail_now());
  out->volume = static_cast<uint64_t>(st.st_dev);
  out->index = static_cast<uint64_t>(st.st_ino);
  return Status();
}

Status open_append(const std::string& path, UniqueAppendFile* held) {
  if (int f = fault_take(FaultOp::kOpenWrite)) return Status::from_code(f);
  fault_mutation();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Status::from_code(fail_now());
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Status::from_code(kErrAccessDenied);
  }
  held->put()->handle = fd;
  return Status();
}

Status append_bytes(const AppendFile& file, const void* data, size_t size) {
  if (file.handle < 0) return Status::from_code(EBADF);
  if (int f = fault_take(FaultOp::kWrite)) return Status::from_code(f);
  fault_mutation();
  const int fd = static_cast<int>(file.handle);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::from_code(fail_now());
    }
    if (n == 0) return Status::from_code(EIO);
    p += n;
    size -= static_cast<size_t>(n);
  }
  return Status();
}

Status sync_append(const AppendFile& file) {
  if (file.handle < 0) return Status::from_code(EBADF);
  if (fault_skip_sync()) return Status();
  return Status::from_code(::fdatasync(static_cast<int>(file.handle)) == 0 ? kOk : fail_now());
}

void close_append(AppendFile* file) {
  if (file->handle >= 0) ::close(static_cast<int>(file->handle));
  file->handle = -1;
}

Status start_thread(void (*body)(), Thread* out) {
  pthread_t t;
  int rc = ::pthread_create(&t, nullptr, thread_trampoline, reinterpret_cast<void*>(body));
  if (rc != 0) return Status::from_code(rc);
  out->handle = reinterpret_cast<void*>(new pthread_t(t));
  return Status();
}

Status start_thread(void (*body)(void*), void* arg, Thread* out) {
  auto* work = new ThreadWork{body, arg};
  pthread_t t;
  int rc = ::pthread_create(&t, nullptr, thread_work_trampoline, work);
  if (rc != 0) {
    delete work;
    return Status::from_code(rc);
  }
  out->handle = reinterpret_cast<void*>(new pthread_t(t));
  return Status();
}

void join_thread(Thread* thread) {
  if (!thread->handle) return;
  auto* t = static_cast<pthread_t*>(thread->handle);
  ::pthread_join(*t, nullptr);
  delete t;
  thread->handle = nullptr;
}

Utf8Names::Utf8Names() {
  // Made once and kept for the run: newlocale is not cheap, and the C
  // library has no UTF-8 locale object of its own to hand out.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8) previous_ = ::uselocale(utf8);
}

Utf8Names::~Utf8Names() {
  if (previous_) ::uselocale(static_cast<locale_t>(previous_));
}

bool term_is_terminal(int stream) {
  if (::isatty(stream) != 1) return false;
  // A terminal of that name shows the rewrite's control bytes as text.
  const char* term = std::getenv("TERM");
  return !(term && std::strcmp(term, "dumb") == 0);
}

void term_put_line(const std::string& text) {
  size_t columns = 80;
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) columns = size.ws_col;
  // One column short: a line that fills the last one wraps on some terminals.
  std::string line = "\r";
  line.append(text, 0, columns - 1);
  line += "\x1b[K";  // the rest of a longer line before
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void term_clear_line() {
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
}

unsigned usable_cores() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

Status lock_file(const std::string& path, UniqueFileLock* held) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Status::from_code(fail_now());
  // flock, not fcntl: a lock of this open file, which the process's other
  // opens and closes of the same file do not release.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno == EWOULDBLOCK ? kErrLocked : fail_now();
    ::close(fd);
    return Status::from_code(err);
  }
  held->put()->handle = fd;
  return Status();
}

void unlock_file(FileLock* lock) {
  if (lock->handle >= 0) ::close(static_cast<int>(lock->handle));
  lock->handle = -1;
}

namespace {

int beneath_fd(const BeneathFolder& f) { return static_cast<int>(f.handle); }

// The levels of a relative path; kErrOutside for one that could climb out.
int beneath_levels(const std::string& rel, std::vector<std::string>* out) {
  if (rel.empty()) return kOk;
  if (rel[0] == '/') return kErrOutside;
  size_t start = 0;
  for (;;) {
    const size_t end = rel.find('/', start);
    std::string level = rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (level.empty() || level == "." || level == "..") return kErrOutside;
    out->push_back(std::move(level));
    if (end == std::string::npos) return kOk;
    start = end + 1;
  }
}

int beneath_code(int e) {
  if (e == ELOOP) return kErrLink;
  if (e == EXDEV) return kErrOutside;  // openat2's word for a path that left its base
  return code_of_errno(e);
}

#ifdef SYS_openat2
// The kernel's own resolution, where it has one: one call for the whole path.
// -1 with errno ENOSYS where it has not (or a sandbox forbids it).
int beneath_openat2(int base, const std::string& rel) {
  struct {
    uint64_t flags;
    uint64_t mode;
    uint64_t resolve;
  } how = {static_cast<uint64_t>(O_PATH | O_DIRECTORY | O_CLOEXEC), 0,
           0x08 /* RESOLVE_BENEATH */ | 0x04 /* RESOLVE_NO_SYMLINKS */ | 0x02 /* RESOLVE_NO_MAGICLINKS */};
  long fd = ::syscall(SYS_openat2, base, rel.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == EPERM || errno == E2BIG)) errno = ENOSYS;
  return static_cast<int>(fd);
}
#endif

}  // namespace

Status open_beneath(const std::string& base, const std::string& rel, UniqueBeneathFolder* held) {
  BeneathFolder top;
  const int fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::from_code(fail_now());
  top.handle = fd;
  top.path = base;
  const Status err = open_beneath_from(top, rel, held);
  close_beneath(&top);
  return err;
}

Status open_beneath_from(const BeneathFolder& base, const std::string& rel, UniqueBeneathFolder* held) {
  BeneathFolder* const out = held->put();
  std::vector<std::string> levels;
  if (int err = beneath_levels(rel, &levels)) return Status::from_code(err);
  std::string path = base.path;
  for (const std::string& level : levels) path += "/" + level;
#ifdef SYS_openat2
  if (!levels.empty() && !std::getenv("TROVCOCO_NO_OPENAT2")) {
    const int sub = beneath_openat2(beneath_fd(base), rel);
    if (sub >= 0 || errno != ENOSYS) {
      if (sub < 0) return Status::from_code(beneath_code(errno));
      out->handle = sub;
      out->path = path;
      return Status();
    }
  }
#endif
  int fd = ::fcntl(beneath_fd(base), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Status::from_code(fail_now());
  // Level by level: each one must be a folder in itself, not a link to one.
  for (const std::string& level : levels) {
    const int sub = ::openat(fd, level.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      const int e = errno;
      struct stat st;
      const bool link = ::fstatat(fd, level.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      ::close(fd);
      return Status::from_code(link ? kErrLink : beneath_code(e));
    }
    ::close(fd);
    struct stat st;
    if (::fstat(sub, &st) != 0 || !S_ISDIR(st.st_mode)) {
      // O_PATH with O_NOFOLLOW may open a link itself rather than fail.
      ::close(sub);
      return Status::from_code(kErrLink);
    }
    fd = sub;
  }
  out->handle = fd;
  out->path = path;
  return Status();
}

Status open_link_beneath(const BeneathFolder& parent, const std::string& name, UniqueBeneathFolder* held) {
  BeneathFolder* const out = held->put();
  struct stat st;
  if (name.find('/') != std::string::npos || name == "." || name == "..") return Status::from_code(kErrOutside);
  if (::fstatat(beneath_fd(parent), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Status::from_code(fail_now());
  if (!S_ISLNK(st.st_mode)) return Status::from_code(kErrLink);
  const int fd = ::openat(beneath_fd(parent), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::from_code(beneath_code(errno));
  out->handle = fd;
  out->path = parent.path + "/" + name;
  return Status();
}

Status folder_identity(const BeneathFolder& folder, FileIdentity* out) {
  struct stat st;
  if (::fstat(beneath_fd(folder), &st) != 0) return Status::from_code(fail_now());
  out->volume = static_cast<uint64_t>(st.st_dev);
  out->index = static_cast<uint64_t>(st.st_ino);
  return Status();
}

bool is_folder_link(const std::string& path, FileIdentity* target) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  target->volume = static_cast<uint64_t>(st.st_dev);
  target->index = static_cast<uint64_t>(st.st_ino);
  return true;
}

void close_beneath(BeneathFolder* folder) {
  if (folder->handle >= 0) ::close(beneath_fd(*folder));
  folder->handle = -1;
}

Status name_facts(const BeneathFolder& folder, const std::string& name, NameFacts* out) {
  *out = NameFacts{};
  struct stat st;
  if (::fstatat(beneath_fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Status::from_code(errno == ENOENT ? kOk : fail_now());
  }
  out->exists = true;
  out->is_file = S_ISREG(st.st_mode);
  out->is_dir = S_ISDIR(st.st_mode);
  out->is_link = S_ISLNK(st.st_mode);
  out->size = static_cast<uint64_t>(st.st_size);
  out->id.volume = static_cast<uint64_t>(st.st_dev);
  out->id.index = static_cast<uint64_t>(st.st_ino);
  return Status();
}

Status move_beneath(const BeneathFolder& from_dir, const std::string& from, const BeneathFolder& to_dir,
                 const std::string& to) {
  if (int f = fault_take(FaultOp::kMove)) return Status::from_code(f);
  const int fd = beneath_fd(from_dir);
  const int td = beneath_fd(to_dir);
  long r = -1;
  errno = ENOSYS;
#ifdef SYS_renameat2
  fault_mutation();
  r = ::syscall(SYS_renameat2, fd, from.c_str(), td, to.c_str(), 1 /* RENAME_NOREPLACE */);
  if (r == 0) return Status();
#endif
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
    fault_mutation();
    if (::linkat(fd, from.c_str(), td, to.c_str(), 0) != 0) return Status::from_code(fail_now());
    fault_mutation();
    if (::unlinkat(fd, from.c_str(), 0) != 0) {
      const int err = fail_now();
      fault_mutation();
      ::unlinkat(td, to.c_str(), 0);
      return Status::from_code(err);
    }
    return Status();
  }
  if (errno != EXDEV) return Status::from_code(fail_now());
  // Across file systems: the copying move, through the open folders' own
  // entries in /proc, which name those folders and not whatever their paths
  // lead to now.
  const std::string src = "/proc/self/fd/" + std::to_string(fd) + "/" + from;
  const std::string dst = "/proc/self/fd/" + std::to_string(td) + "/" + to;
  return move_file(src, dst);
}

Status remove_file_beneath(const BeneathFolder& folder, const std::string& name) {
  fault_mutation();
  return Status::from_code(::unlinkat(beneath_fd(folder), name.c_str(), 0) == 0 ? kOk : fail_now());
}

Status remove_dir_beneath(const BeneathFolder& folder, const std::string& name) {
  fault_mutation();
  return Status::from_code(::unlinkat(beneath_fd(folder), name.c_str(), AT_REMOVEDIR) == 0 ? kOk : fail_now());
}

std::FILE* open_file_beneath(const BeneathFolder& folder, const std::string& name) {
  const int fd = ::openat(beneath_fd(folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

Status identify_path(const std::string& path, uint64_t* size, FileIdentity* out) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Status::from_code(fail_now());
  *size = static_cast<uint64_t>(st.st_size);
  out->volume = static_cast<uint64_t>(st.st_dev);
  out->index = static_cast<uint64_t>(st.st_ino);
  return Status();
}

unsigned runnable_threads() {
#ifdef __linux__
  // The kernel's count of the moment, a line of /proc/stat after one line
  // for each processor: the first block holds it on machines of up to a
  // few hundred processors.
  int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  static thread_local char text[32768];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* at = std::strstr(text, "\nprocs_running ");
  if (!at) return 0;
  return static_cast<unsigned>(std::strtoul(at + std::strlen("\nprocs_running "), nullptr, 10));
#else
  return 0;
#endif
}

}  // namespace platform

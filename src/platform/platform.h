// The only module that knows the operating system. Everything that names a
// path (open, list, move, make folder, change folder) goes through here, so a
// Win32 layer can sit beside the POSIX one without the rest of the program
// noticing.
//
// Every call that can fail gives back a Status: ok(), or the error number. The
// numbers that callers tell apart have fixed values, taken from the platform
// the program first ran on, so messages and logic read the same everywhere.
// Every open gives its handle to a Unique holder that closes it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace platform {

constexpr int kOk = 0;
constexpr int kErrAccessDenied = 5;   // permission, read-only file system
constexpr int kErrNoMoreFiles = 18;   // normal end of a folder listing
constexpr int kErrAlreadyExists = 183;  // target of a move or make-folder exists

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// printf-style checking that matches the formatter the build links: on
// Windows that is MinGW's own C99 printf (so %zu is accepted), not the
// system's older one that the plain "printf" archetype describes there.
#ifdef _WIN32
#define TROV_PRINTF_FORMAT(fmt, first) __attribute__((format(gnu_printf, fmt, first)))
#else
#define TROV_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#endif

// Owns one open handle of a kind below and closes it when it goes, so no
// path through a caller can leak one. Moved, never copied; `put` hands the
// opening call a place to fill, closing what was held before.
template <class Handle, void (*Close)(Handle*)>
class Unique {
 public:
  Unique() = default;
  ~Unique() { Close(&handle_); }
  Unique(Unique&& other) noexcept : handle_(std::exchange(other.handle_, Handle{})) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) {
      Close(&handle_);
      handle_ = std::exchange(other.handle_, Handle{});
    }
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;

  const Handle& get() const { return handle_; }
  operator const Handle&() const { return handle_; }  // read where the plain handle is asked for
  const Handle* operator->() const { return &handle_; }
  void reset() { Close(&handle_); }
  Handle* put() {
    Close(&handle_);
    return &handle_;
  }

 private:
  Handle handle_;
};

struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool hidden = false;      // the name starts with a dot (or carries a hidden attribute)
  uint32_t size_low = 0;    // low 32 bits of the size, as a listing reports it
  uint64_t size = 0;        // full size, so callers can refuse huge files
  bool link = false;        // a link to a regular file, to be followed when opened
};

// First thing in main: the command-line words as UTF-8 text (the program
// first), whatever the system's own encoding of them, and the standard
// streams set to pass bytes through unchanged, so console output is the same
// bytes on every platform. Before any thread starts, the handle table is
// made room in for a deep walk (see reserve_handles).
void start_process(int argc, char** argv, std::vector<std::string>* words);

// Current folder of the process.
Status get_current_dir(std::string* out);
Status set_current_dir(const std::string& path);
// How many times the current folder has been changed, so a caller may keep
// the folder it read for as long as the count stays.
uint64_t current_dir_changes();

// Full path of the running executable.
Status get_program_path(std::string* out);

// The user's home folder; the fallback place for output files that cannot be
// written in the start folder. $HOME, or the password database's entry for
// the user when HOME is unset (on Windows %USERPROFILE%, then
// %HOMEDRIVE%%HOMEPATH%). Fails when the platform has none.
Status get_home_dir(std::string* out);

// The per-user folder where programs keep their state: $XDG_STATE_HOME, or
// the home folder's .local/state when that is unset or not an absolute path
// (on Windows, %LOCALAPPDATA%). The folder may not exist yet. Fails when the
// platform has none.
Status get_user_state_dir(std::string* out);

// The folders configuration is looked for in, the user's first:
// $XDG_CONFIG_HOME (or the home folder's .config), then /etc; on Windows
// %APPDATA%. Each may be missing; the list may be empty.
void get_config_dirs(std::vector<std::string>* out);

// True when the executable at `exe_path` lies where a package manager
// installs programs (below /usr or /opt), so nothing of a run may be kept
// beside it. Never on Windows.
bool is_installed_path(const std::string& exe_path);

// kOk when the running user may make files in `folder`, else the reason
// (kErrAccessDenied for permissions and read-only file systems). Only a
// guide for choosing a folder: a later write can still fail and says so.
Status check_dir_writable(const std::string& folder);

// Lists a folder: regular files and folders only (no devices, pipes or
// sockets; a symbolic link is taken for what it points at, but a link to a
// folder is never reported as a folder, so a walk cannot loop). "." and ".."
// are left out. The listing is read whole and sorted by name in byte order,
// so runs are reproducible and a rename during a walk never shows up in the
// listing being walked. On failure midway the entries read so far stay in
// `out` and the error code is returned.
Status list_folder(const std::string& folder, std::vector<DirEntry>* out);

// An open folder, for a walk that looks every name up relative to the folder
// it is in: nothing is made current, no path is rebuilt per file, and the
// folder stays the same one even if its name changes mid-walk.
struct Folder {
  intptr_t handle = -1;  // opaque to callers
  bool reads_whole = false;  // internal: a short read of a regular file here is its end
};

void close_folder(Folder* folder);
using UniqueFolder = Unique<Folder, close_folder>;

// Opens a folder by path, or a sub-folder of an open folder by name. A
// sub-folder opens only where it could also be made current, and a link is
// never followed into one.
Status open_folder(const std::string& path, UniqueFolder* out);
Status open_subfolder(const Folder& parent, const std::string& name, UniqueFolder* out);

// Makes an open folder the current one, for steps that use bare names.
Status enter_folder(const Folder& folder);

// Which files a listing keeps, by name alone; folders are always kept. A
// file it drops costs no further call and no memory, so a folder of many
// files the caller has no use for lists almost as fast as the raw listing.
struct FileFilter {
  bool (*keep)(const char* name, const void* context) = nullptr;  // null keeps every file
  const void* context = nullptr;
  bool keeps(const char* name) const { return !keep || keep(name, context); }
};

// One entry of a listing of an open folder: four bytes, its name kept in the
// listing's one block of names, so that a folder of many files costs little
// more than their names.
struct ListedEntry {
  uint32_t name_at : 29;  // where the name starts in the listing's names
  uint32_t is_dir : 1;
  uint32_t hidden : 1;  // the name starts with a dot (or carries a hidden attribute)
  uint32_t link : 1;    // a link to a regular file, to be followed when opened
};

// The listing of an open folder. Entries are added in any order and then
// sorted by name in byte order; no size is kept (read_entry finds the end).
class FolderEntries {
 public:
  FolderEntries() = default;
  // A listing moved from is left empty, its blocks gone with the move.
  FolderEntries(FolderEntries&& other) noexcept { *this = std::move(other); }
  FolderEntries& operator=(FolderEntries&& other) noexcept {
    names_ = std::move(other.names_);
    entries_ = std::move(other.entries_);
    names_used_ = std::exchange(other.names_used_, 0);
    names_room_ = std::exchange(other.names_room_, 0);
    count_ = std::exchange(other.count_, 0);
    room_ = std::exchange(other.room_, 0);
    return *this;
  }
  FolderEntries(const FolderEntries&) = delete;
  FolderEntries& operator=(const FolderEntries&) = delete;

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const ListedEntry& operator[](size_t i) const { return entries_.get()[i]; }
  const ListedEntry* begin() const { return entries_.get(); }
  const ListedEntry* end() const { return entries_.get() + count_; }
  const char* name(const ListedEntry& e) const { return names_.get() + e.name_at; }
  const char* name(size_t i) const { return name((*this)[i]); }
  // The block the names lie in. It and the entries stay where they are when
  // the listing is moved, and until it is added to or cleared.
  const char* name_block() const { return names_.get(); }

  // False where the memory cannot be had (or the names would pass 512 MiB):
  // the entry is not added.
  [[nodiscard]] bool add(const char* name, size_t length, bool is_dir, bool hidden, bool link);
  // Removes the entries `drop` names, keeping the others in their order.
  template <typename Drop>
  void drop_if(Drop drop) {
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) {
      if (!drop(entries_.get()[i])) entries_.get()[kept++] = entries_.get()[i];
    }
    count_ = kept;
  }
  void sort_by_name();
  void clear() {
    count_ = 0;
    names_used_ = 0;
  }

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  // Grown with realloc: a large block then moves without a copy.
  std::unique_ptr<char[], Free> names_;
  std::unique_ptr<ListedEntry[], Free> entries_;
  size_t names_used_ = 0;
  size_t names_room_ = 0;
  size_t count_ = 0;
  size_t room_ = 0;
};

// Lists an open folder under the rules of list_folder. Only the files
// `filter` keeps are listed, sorted among the folders as in a listing of
// everything; a file it drops costs no call and no memory. Once per open
// folder: the listing is read from the folder's own handle.
Status list_open_folder(const Folder& folder, FolderEntries* out, const FileFilter& filter = {});

// Makes room in the process's handle table for `count` handles at once, so
// that later opens never grow it while other threads run (each growth then
// waits for every thread to pass a grace period). A hint only: it may do
// nothing.
void reserve_handles(int count);

// True when `path`, relative to `folder`, names a regular file that opens for
// reading (it is closed again at once).
bool file_opens_at(const Folder& folder, const std::string& path);

// Reads the file `name` of a listing of `folder` into `buf`: one open, reads
// until the end of the file or `cap` bytes, one close; `*got` is the count
// delivered. A caller that sets `cap` one past the largest size it accepts
// learns "too large" without reading the rest. Never blocks on a pipe;
// follows a link only where the listing reported one (`link`). Safe to call
// from several threads at once.
Status read_entry(const Folder& folder, const char* name, bool link, void* buf, uint32_t cap, uint32_t* got);

// Facts about one path, as a listing would report them. Fails for a path that
// is neither a regular file nor a folder.
Status stat_path(const std::string& path, DirEntry* out);

// A regular file opened for reads at given offsets, with its size when it
// was opened: no seeks and no stream buffer between the file and the caller.
struct ReadFile {
  intptr_t handle = -1;  // opaque to callers
  uint64_t size = 0;
};
// Closing a file that is not open, or twice, is harmless.
void close_read_file(ReadFile* file);
using UniqueReadFile = Unique<ReadFile, close_read_file>;
// Fails (kErrAccessDenied) for anything but a regular file; never blocks on
// a pipe.
Status open_read_file(const std::string& path, UniqueReadFile* out);
// Reads up to `size` bytes at `offset`; `*got` falls short only at the end
// of the file. Safe to call from several threads at once.
Status read_at(const ReadFile& file, uint64_t offset, void* buf, uint32_t size, uint32_t* got);

// Buffered stream, for text and for archives read piece by piece.
std::FILE* open_file(const std::string& path, const char* mode);
// The same; when it fails, `*error` holds the reason.
std::FILE* open_file(const std::string& path, const char* mode, Status* error);

// Output streams: every write and the close are checked, so a full disk is
// seen instead of leaving a file short without a word.
// Writes all `size` bytes (buffered; a failure may also show only at close).
Status write_stream(std::FILE* f, const void* data, size_t size);
// Flushes and closes the stream, in every case; with `durable` the bytes are
// forced to the disk before the close. The first failure is returned.
Status close_stream(std::FILE* f, bool durable);
// Opens a regular file for appending, creating it when missing; a link in
// the last place of the path is never followed (a collection's link must not
// carry output out of it), nor is a device or pipe opened. `*size` is the
// file's length when opened, where close_append_stream can cut it back to.
// Counts as an open that writes.
std::FILE* open_append_stream(const std::string& path, uint64_t* size, Status* error);
// Closes a stream of open_append_stream, in every case, checking the close
// as close_stream does (the first failure is returned). When `give_up` is
// set or the close fails, the file is then cut back to `length`: after every
// buffered byte has been written or has failed, so nothing lands past the
// cut. For an append of which part may be missing; `*cut` is the cut's
// result (kOk also when no cut was needed).
Status close_append_stream(std::FILE* f, uint64_t length, bool give_up, Status* cut);
// Forces a folder's entries to the disk, so a file just renamed into it
// survives a crash under its new name.
Status sync_folder(const std::string& path);
// The system's own words for an error code of this layer.
std::string error_text(int code);
inline std::string error_text(Status status) { return error_text(status.code()); }

// Reads up to `size` bytes of a whole file into `buf` with one open, one read
// and one close. `*got` is the count delivered.
Status read_file(const std::string& path, void* buf, uint32_t size, uint32_t* got);

// Moves a file and never replaces an existing target: kErrAlreadyExists
// when the target is taken. Atomic on one file system. Across file systems
// the source is first claimed: given its claim name (move_claim_path) with
// the same no-replace move, so no other file can be put in its place while
// it is copied, and opened there without following a link. Its bytes are
// copied from that handle into a temporary in the target's folder (a name
// that is_move_temporary() knows), flushed to disk and given the final name
// with the same no-replace rename; only then is the claim removed, and only
// while it still names the file that was copied. A link is moved as a link,
// on every file system: a link with the same text is made, what it points
// at is never copied. A kill leaves at worst a temporary (removed by a later
// run), the source under its claim name (given its name back by the next
// run, see restore_move_claim), or, between the final name and the removal
// of the claim, two whole copies; never a partial file under the final
// name. On any error the temporary is removed and the source keeps its name.
Status move_file(const std::string& from, const std::string& to);

// The claim name of `path`, beside it: "." + its bare name +
// ".TrovClaim" + an ellipsis. Hidden, with an extension no configured
// extension list can hold, and with the source's own name inside, so a
// claim left by a stopped run can be given back its name by any later run,
// with a journal or without.
std::string move_claim_path(const std::string& path);

// True for a bare name of that kind; the source's bare name goes to
// `original`.
bool is_move_claim(const std::string& name, std::string* original);

// Gives the source of a stopped move across file systems its name back:
// kOk when the claim of `path` is a file or a link and now bears `path`
// again; kErrAlreadyExists when `path` is taken (the claim stays); another
// error when there is no claim of `path`.
Status restore_move_claim(const std::string& path);

// True for a bare file name of the kind move_file gives its temporaries:
// hidden, and with an extension that no configured extension list can hold
// (those hold only printable ASCII), so no walk takes one for an image.
bool is_move_temporary(const std::string& name);

// Removes the temporaries that a stopped move left in `folder`, and only
// those; the bare names removed are appended to `removed`. Fails when the
// folder cannot be listed.
Status remove_move_temporaries(const std::string& folder, std::vector<std::string>* removed);

// Moves a file over its target, replacing it atomically. Only for files the
// program owns (its have-state file), never for a user's file.
Status replace_file(const std::string& from, const std::string& to);

Status remove_file(const std::string& path);

// Removes what is left at `path` of an earlier run's own file: a file, or a
// link itself (never what it points at); a folder is refused. kOk with
// `*removed` false when nothing is there.
Status remove_leftover(const std::string& path, bool* removed);

// Makes one folder; the parent must exist. kErrAlreadyExists when the path
// is taken.
Status make_dir(const std::string& path);

// Removes a folder only when it is empty.
Status remove_dir(const std::string& path);

// Which file a path names: two paths with one identity are one file (hard
// links); files with different volumes lie on different file systems.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
};
Status file_identity(const std::string& path, FileIdentity* out);

// A file that only grows, written with one system call per record and no
// buffer of ours, so a record handed over survives the process being killed
// right after; `sync_append` makes what was written durable.
struct AppendFile {
  intptr_t handle = -1;
};
void close_append(AppendFile* file);
using UniqueAppendFile = Unique<AppendFile, close_append>;
Status open_append(const std::string& path, UniqueAppendFile* out);
Status append_bytes(const AppendFile& file, const void* data, size_t size);
Status sync_append(const AppendFile& file);

// The status line: one line on the terminal that standard error goes to,
// rewritten in place while a long run works, and erased before the run's
// next text reaches that terminal. A pipe, a file and the message log never
// receive it.
//
// True when standard error is a terminal whose line can be rewritten (a
// console on Windows; not a terminal that names itself "dumb").
bool status_line_possible();
// Shows `text` (printable ASCII) in place of the status line shown before,
// cut to the terminal's width. Shows nothing while a line that the program
// wrote to that terminal is unfinished, or unless status_line_possible().
void status_line_show(const std::string& text);
// Erases the status line when one is shown; the cursor is left where the
// line began.
void status_line_erase();
// Before the program writes `text` to `stream` (stdout or stderr): erases
// the status line when the text would land on its terminal, and notes
// whether the text leaves that terminal's line unfinished.
void status_line_yield(std::FILE* stream, std::string_view text);

// A background thread for the information box. `join_thread` waits for it.
struct Thread {
  void* handle = nullptr;
};
Status start_thread(void (*body)(), Thread* out);
// The same for a body that takes its work as `arg`.
Status start_thread(void (*body)(void*), void* arg, Thread* out);
void join_thread(Thread* thread);

// While it lives, the calling thread converts characters as UTF-8, so a
// library that turns names into the C library's multibyte form (libarchive
// does, from a 7z's UTF-16 names) gives UTF-8 whatever locale the process
// runs in; in the plain C locale it would give no name at all for one with
// a letter outside ASCII. Windows keeps such names wide: nothing to do there.
class Utf8Names {
 public:
  Utf8Names();
  ~Utf8Names();
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  void* previous_ = nullptr;  // the thread's locale before, where one was set
};

// The processors this process may run on (its affinity, which a container
// or `taskset` may narrow to fewer than the machine has); at least 1.
unsigned usable_cores();

// ---- The journal's trust boundary: one moving run per folder, and paths a
// collection names resolved only beneath the folder they belong to.

constexpr int kErrLocked = 33;     // another process holds the lock
constexpr int kErrOutside = 161;   // a level would climb out ("", ".", "..")
constexpr int kErrLink = 1921;     // a level is a link (or reparse point)

// An exclusive advisory lock on an existing file, taken through a handle of
// its own without waiting: kErrLocked while another process holds one. The
// file's bytes stay readable and appendable through other handles. Held
// while its UniqueFileLock lives (or until the process ends).
struct FileLock {
  intptr_t handle = -1;  // opaque to callers
};
void unlock_file(FileLock* lock);
using UniqueFileLock = Unique<FileLock, unlock_file>;
Status lock_file(const std::string& path, UniqueFileLock* out);

// A folder reached from a base folder level by level, never through a link
// and never above the base. The handle keeps it the same folder while the
// caller works in it, whatever is renamed meanwhile; where the system cannot
// work relative to a handle, the levels on the way stay open so that none of
// them can be renamed or replaced.
struct BeneathFolder {
  intptr_t handle = -1;  // opaque to callers
  std::string path;      // base and levels, for messages and path calls
  std::vector<intptr_t> pins;  // internal
};
void close_beneath(BeneathFolder* folder);
using UniqueBeneathFolder = Unique<BeneathFolder, close_beneath>;
// Opens `rel` (levels separated by kSep; empty for the base itself) beneath
// the folder `base`: kErrOutside for an empty, "." or ".." level, kErrLink
// for a level that is a link.
Status open_beneath(const std::string& base, const std::string& rel, UniqueBeneathFolder* out);
// The same, beneath a folder already so opened (which must stay open while
// the new one is used).
Status open_beneath_from(const BeneathFolder& base, const std::string& rel, UniqueBeneathFolder* out);
// Opens the folder that the link `name` of `parent` leads to: the one step
// that follows a link, for a caller that has checked it may (see
// folder_identity). kErrLink when `name` is not a link to a folder.
Status open_link_beneath(const BeneathFolder& parent, const std::string& name, UniqueBeneathFolder* out);
// Which folder an open one is.
Status folder_identity(const BeneathFolder& folder, FileIdentity* out);
// True when `path` is itself a link (or reparse point) that leads to a
// folder, whose identity goes to `target`.
bool is_folder_link(const std::string& path, FileIdentity* target);

// What a name of an open folder is, without following a link.
struct NameFacts {
  bool exists = false;
  bool is_file = false;  // a regular file
  bool is_dir = false;
  bool is_link = false;  // a link or reparse point, of any kind
  uint64_t size = 0;
  FileIdentity id;
};
Status name_facts(const BeneathFolder& folder, const std::string& name, NameFacts* out);

// The no-replace move of move_file, from a name of one open folder to a name
// of another; a link is moved as the link.
Status move_beneath(const BeneathFolder& from_dir, const std::string& from, const BeneathFolder& to_dir,
                          const std::string& to);
// Removes a file (never a folder) or an empty folder by its name in an open
// folder.
Status remove_file_beneath(const BeneathFolder& folder, const std::string& name);
Status remove_dir_beneath(const BeneathFolder& folder, const std::string& name);
// Opens a regular file of an open folder for reading; a link is not
// followed. Null when it cannot be opened.
std::FILE* open_file_beneath(const BeneathFolder& folder, const std::string& name);

// Size and identity of what a path names, in one call; a link is not
// followed, so the facts are those name_facts gives.
Status identify_path(const std::string& path, uint64_t* size, FileIdentity* out);

// ---- Imagined changes: the view of the tree a preview runs over.
//
// Once view_begin() is called, move_file and make_dir change nothing on the
// disk: each answers as it would on the tree as the run's earlier moves and
// folders would have left it (a name taken by one of them is taken, a name
// it moved away is free, a folder it made is there) and then counts as done
// in that view. stat_path, the listings and the opens for reading show the
// same view, a file that an imagined move put somewhere being read from the
// place its bytes are. What the disk itself refuses (a folder that cannot be
// written) is asked of the disk. For the rest of the process.
void view_begin();

// The threads of the whole machine ready to run at this moment, the caller
// among them, where the system tells; 0 where it does not. A sign of how
// many cores other work holds.
unsigned runnable_threads();

}  // namespace platform

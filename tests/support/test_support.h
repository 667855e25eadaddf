// Test support shared by every test executable: images with a chosen CRC-32,
// fresh temporary folders, file helpers, a runner for the real binary, and
// the set-up that in-process tests share (a run's message log and output
// files, HOME and the current folder put back, stdout captured).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/info_config.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "database/known_roms.h"
#include "core/image_buffer.h"
#include "platform/platform.h"
#include "rename/rename_engine.h"
#include "scan/walk_context.h"
#include "scan/walker.h"

namespace testsupport {

// The tests run on Linux and, built for Windows, under Wine; a few cases
// need what only one of them has.
constexpr bool kWindows = platform::kSep == '\\';
// The platform layer's code for a full disk (ENOSPC; ERROR_DISK_FULL on
// Windows), for faults that must read as one.
constexpr int kDiskFull = kWindows ? 112 : 28;

using Bytes = std::vector<uint8_t>;

// Bytes of `size` (at least 4) whose CRC-32 is `crc`: filler bytes derived
// from `seed`, then four bytes solved so the CRC comes out right (CRC-32 is
// affine over GF(2), so the solve is a 32x32 linear system).
Bytes make_image(uint32_t size, uint32_t crc, uint32_t seed = 0);

uint32_t crc32_of(const Bytes& bytes);

// Little-endian writers for the archives the tests build field by field.
void put_le16(Bytes* out, uint32_t v);
void put_le32(Bytes* out, uint32_t v);
// The built-in known table, never counted in: for the rows' CRCs and names.
const database::KnownTable& built_in_table();
// CRC of a known row (row 0..71).
uint32_t known_crc(int row);
std::string known_name(int row);
// The row whose name is `name`, or -1.
int known_row(const std::string& name);
// The names of `rows`, one a line, in the order given.
std::string known_names(const std::vector<int>& rows);
// A have-state file: "TROV", system number 24 in four big-endian bytes, then
// the CRC of each of `rows` big-endian, in the order given.
Bytes have_state_file(const std::vector<int>& rows);

// A fresh folder in the build tree's test folder (never in /tmp), removed
// with everything below it when the object goes.
class TempDir {
 public:
  TempDir();
  // The same under `base`, or in the test folder when `base` is not a
  // writable folder.
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // `rel` with '/' between its parts; the result uses the platform's separator.
  std::string operator/(const std::string& rel) const;

 private:
  std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
void write_text(const std::string& path, const std::string& text);
Bytes read_file(const std::string& path);
std::string read_text(const std::string& path);
// A second name for the file `from`; false where the file system has none.
bool hard_link(const std::string& from, const std::string& to);
// Sets the permission bits (0755 and the like) of a file or folder.
void set_mode(const std::string& path, unsigned mode);
// Grows or cuts a file to `size` bytes (sparse where the file system can).
bool resize_file(const std::string& path, uint64_t size);
bool file_exists(const std::string& path);
bool dir_exists(const std::string& path);
void make_dirs(const std::string& path);
// Removes everything inside `path`, keeping the folder itself.
void clear_folder(const std::string& path);
// Copies the files, folders and symbolic links (as links, pointing where
// they pointed) inside `from` into the existing folder `to`.
void copy_tree(const std::string& from, const std::string& to);
// `path` with each '/' turned into the platform's separator, for paths and
// for the messages that show them.
std::string native(const std::string& path);
// Every regular file below `root`, relative path (parts joined by '/') -> contents.
std::map<std::string, Bytes> snapshot_tree(const std::string& root);
// The text files a run writes into its start folder (reports and logs), by
// name: they are new files, not part of the collection.
bool is_run_output(const std::string& rel);

// ---- the operating system (test_os.cpp, the one test file that knows it) ----

// A fresh folder on another file system than the folder `near`: the first
// of /dev/shm, $TMPDIR, /var/tmp and /tmp that sits on another device, or,
// when none does and this process is root, a small tmpfs mounted for the
// object's life. Removed with everything below it when the object goes.
class OtherFsDir {
 public:
  explicit OtherFsDir(const std::string& near);
  ~OtherFsDir();
  OtherFsDir(const OtherFsDir&) = delete;
  OtherFsDir& operator=(const OtherFsDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Why there is none, in one line, when !ok().
  const std::string& why_not() const { return why_not_; }

 private:
  std::string path_;
  std::string mount_point_;  // set when a tmpfs was mounted here
  std::string why_not_;
};

// Removes `path` and everything below it, however deep.
void remove_tree(const std::string& path);
// How many files this process has open, to show that a handler closed what
// it opened.
int open_descriptor_count();
// The environment entry the program takes the user's home folder from
// (HOME; USERPROFILE on Windows).
const char* home_var();
void set_env(const std::string& name, const std::string& value);
// The process's current folder, changed and read past the platform layer, so
// its call counters see only the program's own calls.
bool change_dir(const std::string& path);
std::string current_dir();
void unset_env(const std::string& name);
// False where the system has no such thing (or this process may not make it).
bool make_fifo(const std::string& path);
// A file's last-access time in seconds, and setting both its times; -1 and
// false on Windows.
int64_t access_time(const std::string& path);
bool set_file_times(const std::string& path, int64_t accessed, int64_t modified);
bool make_symlink(const std::string& target, const std::string& link);
// The text of the link `path` (not followed); empty when it is no link.
std::string link_text(const std::string& path);
// Makes `levels` nested folders of `name` below `root` (never naming a path
// longer than the system takes) with `file` of `bytes` at the bottom.
bool make_deep_tree(const std::string& root, const std::string& name, int levels, const std::string& file,
                    const Bytes& bytes);
// The read-only attribute (Windows) or the write bits (POSIX).
bool set_read_only(const std::string& path, bool on);
bool is_read_only(const std::string& path);
// Holds a file open as another program would, sharing neither writes nor
// deletes and renames, until the object goes. Windows only: ok() is false
// where opening a file does not lock it.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& path);
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool ok() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};
// While it lives, a process running as root works as an ordinary user
// (nobody), so that permission bits bind it too; otherwise, and on Windows,
// it changes nothing.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser();
  ~AsOrdinaryUser();
  AsOrdinaryUser(const AsOrdinaryUser&) = delete;
  AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;

 private:
  bool switched_ = false;
};
// Mounts a small tmpfs of `size` (such as "64k") on `dir`: false unless root on Linux.
bool mount_small_fs(const std::string& dir, const char* size);
void unmount_small_fs(const std::string& dir);
// A shell command's exit status; -1 when it did not end normally.
int shell_status(const std::string& command);
// Runs `body` in a child process limited to `bytes` of address space and
// returns its exit status: -2 where the system cannot do that.
int run_with_memory_limit(size_t bytes, int (*body)(const std::string&), const std::string& arg);
// Starts `argv` (argv[0] a path) in `cwd` with standard input, output and
// error on the given files and an environment of HOME (and USERPROFILE) at
// `home`, a fixed PATH, LC_ALL=C and `extra`. Returns the child's id.
int start_child(const std::vector<std::string>& argv, const std::string& home, const std::vector<std::string>& extra,
                const std::string& cwd, const std::string& in_path, const std::string& out_path,
                const std::string& err_path);
// Waits up to `timeout_ms` (-1: for ever) for a child of start_child: its
// exit code, 128 + the signal when a signal ended it, or -1 on timeout.
int wait_child(int pid, int timeout_ms);
// Ends a child at once: SIGKILL, or TerminateProcess with code 137.
void kill_child(int pid);

// ---- in-process tests ----

// Starts what a run's settings reach beyond the calls they are handed to
// (the message log's logging, a preview's outputs), as the driver does, and
// gives the settings back.
core::Settings use_settings(core::MessageLog& log, const core::Settings& settings);

// A run's message log and the output files it writes through, fresh, with
// `start` as the start folder and `program` (ending in a separator) as the
// program folder; empty ones are the current folder.
struct RunLog {
  explicit RunLog(const std::string& start = "", const std::string& program = "") {
    files.places.start_dir = start;
    files.places.program_dir = program;
  }
  core::OutputFiles files;
  core::MessageLog log{files};
};

// Notes HOME (or that it is unset) and the current folder when made, and
// puts both back when it goes, so a test that moves either cannot leak into
// the next one. Fails the running test when the folder cannot be re-entered.
class HomeAndCwdGuard {
 public:
  HomeAndCwdGuard();
  ~HomeAndCwdGuard();
  HomeAndCwdGuard(const HomeAndCwdGuard&) = delete;
  HomeAndCwdGuard& operator=(const HomeAndCwdGuard&) = delete;
  // The folder that was current when the guard was made.
  const std::string& cwd() const { return cwd_; }

 private:
  bool had_home_ = false;
  std::string home_;
  std::string cwd_;
};

// The folders of an in-process run in a fresh TempDir: start/ (where a run
// starts and its reports land), prog/ (the program folder) and home/, with
// HOME pointing at home/ while the object lives. HOME and the current
// folder are put back before the folders are removed.
class RunFolders {
 public:
  RunFolders();
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& rel) const { return dir_ / rel; }
  std::string start() const { return dir_ / "start"; }
  std::string prog() const { return dir_ / "prog"; }
  std::string home() const { return dir_ / "home"; }

 private:
  TempDir dir_;
  HomeAndCwdGuard guard_;  // after dir_: undone before the folders go
};

// A fixture for in-process runs: a RunFolders whose start/ and prog/ are the
// start and program folders of a fresh message log and output files, a
// fresh known table with no counts, the settings of the run (every one off
// until a test sets them through use_settings) and its configuration, and
// no fault armed before or after each test.
class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  RunFolders root_;
  core::OutputFiles files_;
  core::MessageLog log_{files_};
  database::KnownTable table_ = database::KnownTable::built_in();
  core::Settings settings_;
  config::InfoConfig info_;
};

// The pieces of a run that a walk or an archive's handler is handed, fresh
// for each test, every setting off and the configuration empty until a test
// sets them.
struct WalkPieces {
  core::OutputFiles files_;
  core::MessageLog log_{files_};
  database::KnownTable table_ = database::KnownTable::built_in();
  core::Settings settings_;
  config::InfoConfig info_;
  scan::FoundImages found_;
  journal::Journal journal_{log_};
  renaming::RenameEngine engine_{&journal_};
  core::ImageBuffer buffer_;
  scan::WalkContext ctx_{settings_, log_, info_, table_, found_, engine_, buffer_};
  scan::WalkState walk_;  // last: its threads are joined before what they read goes
};

// What `body` printed to stdout.
std::string capture_stdout(const std::function<void()>& body);

// ---- texts ----

std::string hex8(uint32_t v);  // eight lower-case hex digits
bool has(const std::string& text, const std::string& part);
size_t count_of(const std::string& text, const std::string& part);
// The start of a have report's heading for `n` images had.
std::string have_line(int n);

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// What a run printed after the driver's "Scanning ./*.rom.ccc" line: the walk
// of the collection folder and all that follows; "<no walk in: ...>" when the
// line is missing.
std::string after_walk_line(const RunResult& r);
// The same, cut where the reports of rename and list runs begin.
std::string walk_output(const RunResult& r);

// A private installation of the real binary: <root>/prog holds its own copy
// of TrovCoCo (so the program folder, with TrovInfo.cfg and TrovCoCo.db, is
// the test's own), <root>/work is the collection folder the run starts in,
// and <root>/home is HOME. When TROV_WRAPPER is set (for example to
// "valgrind --error-exitcode=99"), the binary runs under that command.
class Sandbox {
 public:
  Sandbox();
  std::string prog_dir() const { return dir_ / "prog"; }
  std::string work_dir() const { return dir_ / "work"; }
  std::string home_dir() const { return dir_ / "home"; }
  std::string work(const std::string& rel) const { return dir_ / ("work/" + rel); }
  std::string prog(const std::string& rel) const { return dir_ / ("prog/" + rel); }
  // Runs the binary in `cwd` (default: the work folder) with standard input
  // `input`; extra environment entries override the defaults.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& cwd = "", const std::vector<std::string>& env = {}) const;
  // Starts the binary without waiting (standard input empty, output to
  // files in the sandbox root); the caller waits for or kills the process.
  int spawn(const std::vector<std::string>& args, const std::string& cwd = "") const;
  std::string root() const { return dir_.path(); }
  // The sandbox's own copy of the binary.
  std::string program() const;
  // Later runs are started through this command (for example setpriv to drop
  // root), and the sandbox is opened up so that user can work in it.
  void set_wrapper(const std::vector<std::string>& words);

 private:
  std::vector<std::string> command(const std::vector<std::string>& args) const;

  TempDir dir_;
  std::vector<std::string> wrapper_;
};

// The words that run a command as an unprivileged user, or empty when this
// process cannot switch users (not root, or no setpriv).
std::vector<std::string> unprivileged_wrapper();

// True when the environment entry CI is "true".
bool in_ci();

}  // namespace testsupport

// For a test that cannot run without something this machine may lack (root,
// a tool): outside CI it is skipped with the reason; in CI, which has all of
// it, a lack is a failure.
#define TROV_REQUIRE(cond, reason)                      \
  do {                                                  \
    if (!(cond)) {                                      \
      if (testsupport::in_ci()) FAIL() << (reason);     \
      GTEST_SKIP() << (reason);                         \
    }                                                   \
  } while (0)

namespace testsupport {

// When a child of this test must be gone: a little before the test's own
// timeout runs out.
std::chrono::steady_clock::time_point child_deadline();
// Waits for child `pid` of start_child; kills it at `deadline` (then false).
// `*status` is its exit code, or 128 + the signal that ended it (137 for a
// kill on every system). Sandbox::run waits through this with child_deadline().
bool wait_or_kill(int pid, int* status, std::chrono::steady_clock::time_point deadline);

// Path of the freshly built binary (from the TROV_BINARY environment entry).
std::string binary_path();
// The fixtures that ship with the tests (tests/fixtures; the environment
// entry TROV_FIXTURES_DIR overrides it).
std::string fixtures_dir();

}  // namespace testsupport

#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

#include <zlib.h>

#include "core/image_buffer_internal.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "core/run_state.h"
#include "config/info_config.h"
#include "database/known_roms.h"
#include "journal/journal.h"
#include "platform/platform_fault_internal.h"
#include "rename/rename_engine.h"
#include "scan/identify.h"
#include "scan/walker.h"

extern char** environ;

namespace testsupport {
namespace {

uint32_t crc_continue(uint32_t crc, const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(::crc32(crc, p, static_cast<uInt>(n)));
}

// Works through folder descriptors, so trees deeper than a path may be long
// (the hostile-name tests make them) are removed too.
void remove_tree_at(int parent, const char* name) {
  struct stat st;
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
    if (DIR* d = ::fdopendir(fd)) {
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

void remove_tree(const std::string& path) { remove_tree_at(AT_FDCWD, path.c_str()); }

void snapshot_into(const std::string& root, const std::string& rel,
                   std::map<std::string, Bytes>* out) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    std::string r = rel.empty() ? e->d_name : rel + "/" + e->d_name;
    struct stat st;
    if (::lstat((root + "/" + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) snapshot_into(root, r, out);
    else if (S_ISREG(st.st_mode)) (*out)[r] = read_file(root + "/" + r);
  }
  ::closedir(d);
}

}  // namespace

uint32_t crc32_of(const Bytes& b) { return crc_continue(0, b.data(), b.size()); }

void put_le16(Bytes* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void put_le32(Bytes* out, uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

Bytes make_image(uint32_t size, uint32_t crc, uint32_t seed) {
  if (size < 4) throw std::invalid_argument("make_image needs at least 4 bytes");
  Bytes b(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint32_t i = 0; i < size - 4; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  const uint32_t prefix = crc_continue(0, b.data(), size - 4);
  uint8_t zero[4] = {0, 0, 0, 0};
  const uint32_t base = crc_continue(prefix, zero, 4);
  // Column i: how flipping bit i of the last four bytes changes the CRC.
  uint32_t col[32];
  for (int i = 0; i < 32; ++i) {
    uint8_t t[4] = {0, 0, 0, 0};
    t[i / 8] = static_cast<uint8_t>(1u << (i % 8));
    col[i] = crc_continue(prefix, t, 4) ^ base;
  }
  // Solve sum(x_i * col[i]) = crc ^ base by elimination over GF(2).
  uint32_t rows_mask[32];  // each pivot's combination of input bits
  uint32_t rows_val[32];
  int pivots = 0;
  int pivot_bit[32];
  for (int i = 0; i < 32; ++i) {
    uint32_t v = col[i];
    uint32_t m = 1u << i;
    for (int p = 0; p < pivots; ++p) {
      if (v & (1u << pivot_bit[p])) {
        v ^= rows_val[p];
        m ^= rows_mask[p];
      }
    }
    if (!v) continue;
    int bit = 31 - __builtin_clz(v);
    for (int p = 0; p < pivots; ++p) {
      if (rows_val[p] & (1u << bit)) {
        rows_val[p] ^= v;
        rows_mask[p] ^= m;
      }
    }
    rows_val[pivots] = v;
    rows_mask[pivots] = m;
    pivot_bit[pivots] = bit;
    ++pivots;
  }
  uint32_t want = crc ^ base;
  uint32_t sol = 0;
  for (int p = 0; p < pivots; ++p) {
    if (want & (1u << pivot_bit[p])) sol ^= rows_mask[p];
  }
  for (int i = 0; i < 4; ++i) b[size - 4 + i] = static_cast<uint8_t>(sol >> (8 * i));
  if (crc32_of(b) != crc) throw std::logic_error("make_image failed to solve the CRC");
  return b;
}

uint32_t known_crc(int row) {
  return static_cast<uint32_t>(std::strtoul(std::string(database::known_rom(row).entry, 8).c_str(), nullptr, 16));
}

std::string known_name(int row) { return database::known_rom_name(row); }

int known_row(const std::string& name) {
  for (int r = 0; r < database::kKnownRomCount; ++r) {
    if (known_name(r) == name) return r;
  }
  return -1;
}

std::string known_names(const std::vector<int>& rows) {
  std::string s;
  for (int r : rows) s += known_name(r) + "\n";
  return s;
}

Bytes have_state_file(const std::vector<int>& rows) {
  Bytes b = {'T', 'R', 'O', 'V', 0, 0, 0, 24};
  for (int r : rows) {
    const uint32_t v = known_crc(r);
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
  }
  return b;
}

TempDir::TempDir() : TempDir("") {}

TempDir::TempDir(const std::string& base_dir) {
  // Inside the build tree, whatever TMPDIR says, so no run leaves anything
  // outside it; a caller may ask for another file system.
  make_dirs(TROV_TEST_TMPDIR);
  std::string tmpl = std::string(TROV_TEST_TMPDIR) + "/trovtest.XXXXXX";
  if (!base_dir.empty() && ::access(base_dir.c_str(), W_OK) == 0) tmpl = base_dir + "/trovtest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() { remove_tree(path_); }

void write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void write_text(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

Bytes read_file(const std::string& path) {
  Bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

std::string read_text(const std::string& path) {
  Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool dir_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void make_dirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0777);
  }
}

void clear_folder(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& n : names) remove_tree(path + "/" + n);
}

void copy_tree(const std::string& from, const std::string& to) {
  DIR* d = ::opendir(from.c_str());
  if (!d) throw std::runtime_error("cannot list " + from);
  while (struct dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    const std::string src = from + "/" + e->d_name;
    const std::string dst = to + "/" + e->d_name;
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ::mkdir(dst.c_str(), 0777);
      copy_tree(src, dst);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = ::readlink(src.c_str(), target, sizeof target - 1);
      if (n < 0) throw std::runtime_error("cannot read link " + src);
      target[n] = '\0';
      if (::symlink(target, dst.c_str()) != 0) throw std::runtime_error("cannot make link " + dst);
    } else if (S_ISREG(st.st_mode)) {
      write_file(dst, read_file(src));
    }
  }
  ::closedir(d);
}

std::map<std::string, Bytes> snapshot_tree(const std::string& root) {
  std::map<std::string, Bytes> out;
  snapshot_into(root, "", &out);
  return out;
}

bool is_run_output(const std::string& rel) {
  static const std::set<std::string> kOutputs = {"CoCoHave.txt", "CoCoMiss.txt", "CoCoDupesG.txt",
                                                 "CoCoDupesL.txt", "CoCoLog.txt",  "CoCoMsgs.txt",
                                                 "CoCoScan.txt",  "Trov_ZIP.txt", "Trov_RAR.txt", "CoCoUndo.txt"};
  // A rewrite killed midway leaves its temporary file, the run's own too.
  const std::string suffix = core::kRewriteSuffix;
  if (rel.size() > suffix.size() && rel.compare(rel.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return kOutputs.count(rel.substr(0, rel.size() - suffix.size())) != 0;
  }
  return kOutputs.count(rel) != 0;
}

int open_descriptor_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

void reset_all_modules() {
  core::reset_run_options();
  core::reset_run_state();
  core::reset_message_log();
  core::reset_image_buffer();
  config::reset_info_config();
  scan::reset_identify();
  core::reset_output_files();  // after the closes above, which may tell a failure
  scan::reset_walker();
  renaming::reset_rename_engine();
  journal::reset_journal();
  platform::reset_faults();
  database::prepare_known_table();
}

namespace {

bool other_dev(const std::string& dir, dev_t near) {
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev != near &&
         ::access(dir.c_str(), W_OK) == 0;
}

std::string fresh_dir_in(const std::string& base) {
  std::string tmpl = base + "/trovfs.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return ::mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

}  // namespace

OtherFsDir::OtherFsDir(const std::string& near) {
  struct stat st;
  if (::stat(near.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + near);
  std::vector<std::string> candidates = {"/dev/shm"};
  if (const char* t = std::getenv("TMPDIR")) {
    if (*t) candidates.emplace_back(t);
  }
  candidates.emplace_back("/var/tmp");
  candidates.emplace_back("/tmp");
  for (const std::string& c : candidates) {
    if (other_dev(c, st.st_dev)) {
      path_ = fresh_dir_in(c);
      if (ok()) return;
    }
  }
  if (::geteuid() != 0) {
    why_not_ = "no second file system: /dev/shm, $TMPDIR, /var/tmp and /tmp share one device, "
               "and mounting a tmpfs needs root";
    return;
  }
  mount_point_ = fresh_dir_in(near);
  if (mount_point_.empty() || ::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=16m") != 0) {
    throw std::runtime_error("root, yet cannot mount a tmpfs at " + mount_point_ + ": " + std::strerror(errno));
  }
  path_ = mount_point_;
}

OtherFsDir::~OtherFsDir() {
  if (!mount_point_.empty()) {
    ::umount2(mount_point_.c_str(), MNT_DETACH);
    ::rmdir(mount_point_.c_str());
  } else if (ok()) {
    remove_tree(path_);
  }
}

HomeAndCwdGuard::HomeAndCwdGuard() {
  const char* home = std::getenv("HOME");
  had_home_ = home != nullptr;
  if (home) home_ = home;
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) throw std::runtime_error("getcwd failed");
  cwd_ = cwd;
  std::free(cwd);
}

HomeAndCwdGuard::~HomeAndCwdGuard() {
  if (had_home_) {
    ::setenv("HOME", home_.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  if (::chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << cwd_;
}

RunFolders::RunFolders() {
  make_dirs(start());
  make_dirs(prog());
  make_dirs(home());
  ::setenv("HOME", home().c_str(), 1);
}

void InProcessTest::SetUp() {
  reset_all_modules();
  core::set_start_dir(root_.start());
  core::set_program_dir(root_.prog() + "/");
}

void InProcessTest::TearDown() { reset_all_modules(); }

std::string capture_stdout(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();  // flushes every stream first
}

std::string hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

std::string have_line(int n) { return "You have " + std::to_string(n) + " of 72 known"; }

namespace {
const char kWalkLine[] = "Scanning ./*.rom.ccc\n";
}  // namespace

std::string after_walk_line(const RunResult& r) {
  const size_t at = r.out.find(kWalkLine);
  if (at == std::string::npos) return "<no walk in: " + r.out + ">";
  return r.out.substr(at + sizeof kWalkLine - 1);
}

std::string walk_output(const RunResult& r) {
  const std::string rest = after_walk_line(r);
  if (!has(r.out, kWalkLine)) return rest;  // the "no walk" note, whole
  const size_t end = rest.find("You are missing");
  return end == std::string::npos ? rest : rest.substr(0, end);
}

std::string binary_path() {
  const char* p = std::getenv("TROV_BINARY");
  return p && *p ? p : TROV_DEFAULT_BINARY;
}

std::string fixtures_dir() {
  const char* p = std::getenv("TROV_FIXTURES_DIR");
  return p && *p ? p : TROV_DEFAULT_FIXTURES_DIR;
}

Sandbox::Sandbox() {
  make_dirs(prog_dir());
  make_dirs(work_dir());
  make_dirs(home_dir());
  write_file(prog("TrovCoCo"), read_file(binary_path()));
  ::chmod(prog("TrovCoCo").c_str(), 0755);
}

namespace {

std::vector<std::string> sandbox_env(const std::string& home, const std::vector<std::string>& extra) {
  std::vector<std::string> envs;
  envs.push_back("HOME=" + home);
  envs.push_back("PATH=/usr/bin:/bin");
  envs.push_back("LC_ALL=C");
  for (char** e = environ; *e; ++e) {
    // Sanitizer settings must reach the child in sanitizer builds.
    if (std::strncmp(*e, "ASAN_", 5) == 0 || std::strncmp(*e, "UBSAN_", 6) == 0 ||
        std::strncmp(*e, "LSAN_", 5) == 0) {
      envs.push_back(*e);
    }
  }
  for (const std::string& e : extra) envs.push_back(e);
  return envs;
}

// The wrapper words (TROV_WRAPPER) followed by the program and its arguments.
std::vector<std::string> sandbox_argv(const std::vector<std::string>& wrapper, const std::string& prog,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> out = wrapper;
  if (const char* w = std::getenv("TROV_WRAPPER")) {
    std::string word;
    for (const char* p = w;; ++p) {
      if (*p == ' ' || *p == '\0') {
        if (!word.empty()) out.push_back(word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word += *p;
      }
    }
  }
  out.push_back(prog);
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

pid_t sandbox_start(const std::vector<std::string>& argv_words, const std::vector<std::string>& envs,
                    const std::string& dir, const std::string& in_path, const std::string& out_path,
                    const std::string& err_path) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
#ifdef __linux__
    // Dies with the test, should the test itself be killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    for (const std::string& a : argv_words) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string exe = argv_words[0];
    if (exe.find('/') == std::string::npos) exe = "/usr/bin/" + exe;
    ::execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// When this test process started: its timeout counts from here.
const std::chrono::steady_clock::time_point g_test_start = std::chrono::steady_clock::now();

}  // namespace

std::chrono::steady_clock::time_point child_deadline() {
  // A little before CTest's own deadline, so the child goes first and the
  // test can still say why.
  return g_test_start + std::chrono::seconds(TROV_TEST_TIMEOUT) - std::chrono::seconds(5);
}

bool wait_or_kill(int pid, int* status, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const pid_t got = ::waitpid(pid, status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    ::usleep(1000);
  }
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::string& input,
                       const std::string& cwd, const std::vector<std::string>& env) const {
  RunResult r;
  const std::string out_path = dir_ / "stdout.txt";
  const std::string err_path = dir_ / "stderr.txt";
  const std::string in_path = dir_ / "stdin.txt";
  write_text(in_path, input);
  pid_t pid = sandbox_start(sandbox_argv(wrapper_, prog_dir() + "/TrovCoCo", args), sandbox_env(home_dir(), env),
                            cwd.empty() ? work_dir() : cwd, in_path, out_path, err_path);
  int status = 0;
  if (!wait_or_kill(pid, &status, child_deadline())) {
    ADD_FAILURE() << "killed TrovCoCo: it would have outlived the test's timeout of "
                  << TROV_TEST_TIMEOUT << " s";
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_text(out_path);
  r.err = read_text(err_path);
  return r;
}

void Sandbox::set_wrapper(const std::vector<std::string>& words) {
  wrapper_ = words;
  for (const std::string& d : {root(), prog_dir()}) ::chmod(d.c_str(), 0755);
  for (const std::string& d : {work_dir(), home_dir()}) ::chmod(d.c_str(), 0777);
}

std::vector<std::string> unprivileged_wrapper() {
  if (::geteuid() != 0 || !file_exists("/usr/bin/setpriv")) return {};
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

int Sandbox::spawn(const std::vector<std::string>& args, const std::string& cwd) const {
  const std::string in_path = dir_ / "stdin.txt";
  write_text(in_path, "");
  return sandbox_start(sandbox_argv(wrapper_, prog_dir() + "/TrovCoCo", args), sandbox_env(home_dir(), {}),
                       cwd.empty() ? work_dir() : cwd, in_path, dir_ / "spawn.out", dir_ / "spawn.err");
}

}  // namespace testsupport

/*
 * Gives tests their files, folders, fabricated images and runs of the program under test. Paths
 * are UTF-8 text, turned into filesystem paths at each call, and every temporary tree hangs off a
 * TempDir that removes it in its destructor. Sandbox copies the binary into such a tree, starts it
 * through start_child with its streams on files, and reads these back into a RunResult. Small
 * helpers then cut the output up for comparison. Environment and current folder belong to the
 * whole process, so a guard saves and restores them.
 */
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>

#include <zlib.h>

#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "config/info_config.h"
#include "database/known_roms.h"
#include "journal/journal.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"
#include "rename/rename_engine.h"
#include "scan/found_image.h"
#include "scan/walker.h"

namespace testsupport {
namespace {

// zlib's CRC can be resumed: continuing the CRC of A over B gives the CRC of A followed by B.
// Starting from 0 gives the CRC of B alone.
uint32_t crc_continue(uint32_t crc, const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(::crc32(crc, p, static_cast<uInt>(n)));
}

namespace fs = std::filesystem;

// UTF-8 text to a path and back, the same on every system.
fs::path path_of(const std::string& p) { return fs::u8path(p); }

void snapshot_into(const std::string& root, std::map<std::string, Bytes>* out) {
  std::error_code ec;
  const fs::path base = path_of(root);
  for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    // Links, folders and special files are left out; opening a fifo to read, for one, would wait
    // for a writer.
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    // Keys are relative and use '/' on every system: t/a/b.rom under root t becomes "a/b.rom".
    const std::string rel = it->path().lexically_relative(base).generic_u8string();
    (*out)[rel] = read_file(it->path().u8string());
  }
}

}  // namespace

uint32_t crc32_of(const Bytes& b) { return crc_continue(0, b.data(), b.size()); }

// Low byte first: 0x1234 is stored as 34 12. Bits above the sixteenth are dropped.
void put_le16(Bytes* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, so 0x12345678 is stored as 78 56 34 12.
void put_le32(Bytes* out, uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

// Makes `size` bytes whose CRC-32 is exactly `crc`: all but the last four are filled from the
// seed, and those four are then solved for. Equal arguments give equal bytes, and another seed
// gives other contents with the same CRC. At size 4 there is no filling and the whole image is the
// solution.
Bytes make_image(uint32_t size, uint32_t crc, uint32_t seed) {
  if (size < 4) throw std::invalid_argument("make_image needs at least 4 bytes");
  Bytes b(size);
  uint32_t x = seed * 2654435761u + 12345u;
  for (uint32_t i = 0; i < size - 4; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after short periods.
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  const uint32_t prefix = crc_continue(0, b.data(), size - 4);
  uint8_t zero[4] = {0, 0, 0, 0};
  // The CRC with the last four bytes at zero, from which all the changes below are measured.
  const uint32_t base = crc_continue(prefix, zero, 4);
  // Column i: how flipping bit i of the last four bytes changes the CRC.
  uint32_t col[32];
  for (int i = 0; i < 32; ++i) {
    uint8_t t[4] = {0, 0, 0, 0};
    // Bit i sits in byte i / 8: i = 10 sets bit 2 of byte 1, giving 0, 4, 0, 0.
    t[i / 8] = static_cast<uint8_t>(1u << (i % 8));
    // For a fixed length, CRC-32 changes by XOR: what a flipped bit does to the result does not
    // depend on the other bits. That is why the 32 columns can be combined freely.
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
    // Takes the earlier pivots out of the new column and records in m which input bits went into
    // it, so that rows_val stays the sum of the columns named in rows_mask.
    for (int p = 0; p < pivots; ++p) {
      if (v & (1u << pivot_bit[p])) {
        v ^= rows_val[p];
        m ^= rows_mask[p];
      }
    }
    // A column that comes out as zero is a sum of earlier ones and adds nothing.
    if (!v) continue;
    int bit = 31 - __builtin_clz(v);
    // Clears the new pivot bit from the earlier rows, so each pivot bit is set in one row alone.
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
  // As no two rows share a pivot bit, each wanted bit picks its own row, and the XOR of their
  // masks gives the input bits to set.
  for (int p = 0; p < pivots; ++p) {
    if (want & (1u << pivot_bit[p])) sol ^= rows_mask[p];
  }
  // Low byte first, the same bit order in which the columns were measured.
  for (int i = 0; i < 4; ++i) b[size - 4 + i] = static_cast<uint8_t>(sol >> (8 * i));
  if (crc32_of(b) != crc) throw std::logic_error("make_image failed to solve the CRC");
  return b;
}

const database::KnownTable& built_in_table() {
  // Built at the first call and kept for the whole process, so the references handed out stay
  // valid.
  static const database::KnownTable table = database::KnownTable::built_in();
  return table;
}

uint32_t known_crc(int row) { return built_in_table().row(row).crc; }

std::string known_name(int row) { return built_in_table().name(row); }

// Searches row by row for the exact name; -1 when there is none, which must not be passed on as a
// row.
int known_row(const std::string& name) {
  for (int r = 0; r < built_in_table().size(); ++r) {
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
  // An eight-byte header, then one CRC for each row, high byte first: 0x12345678 goes in as 12 34
  // 56 78, the reverse of put_le32. Two rows give 16 bytes. Order and duplicates are kept as
  // given.
  Bytes b = {'T', 'R', 'O', 'V', 0, 0, 0, 24};
  for (int r : rows) {
    const uint32_t v = known_crc(r);
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
  }
  return b;
}

TempDir::TempDir() : TempDir("") {}

TempDir::TempDir(const std::string& base_dir) {
  // Inside the build tree, whatever the system's temporary folder is, so no
  // run leaves anything outside it; a caller may ask for another file system.
  std::error_code ec;
  std::vector<fs::path> bases;
  // The folder asked for is tried first and the build tree second, so a base that cannot be
  // written in still yields a folder, though on the build tree's file system.
  if (!base_dir.empty()) bases.push_back(path_of(base_dir));
  make_dirs(TROV_TEST_TMPDIR);
  bases.push_back(path_of(TROV_TEST_TMPDIR));
  std::random_device rd;
  for (const fs::path& base : bases) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      char tail[24];
      std::snprintf(tail, sizeof tail, "trovtest.%08x", static_cast<unsigned>(rd()));
      const fs::path p = base / tail;
      // True just when this call made the folder. A name already taken gives false, and another
      // random name is tried, up to 100 for each base.
      if (fs::create_directory(p, ec)) {
        path_ = native(p.u8string());
        return;
      }
      if (!fs::exists(p, ec)) break;  // not a folder this process can write in: the next one
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

std::string TempDir::operator/(const std::string& rel) const { return path_ + platform::kSep + native(rel); }

TempDir::~TempDir() { remove_tree(path_); }

// Replaces what is there. The parent folder must exist, or the open fails and this throws.
void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path_of(path), std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

// A file that cannot be opened gives no bytes, just as an empty one does; file_exists tells the
// two apart.
Bytes read_file(const std::string& path) {
  std::ifstream f(path_of(path), std::ios::binary);
  if (!f) return Bytes();
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
  Bytes b = read_file(path);
  return std::string(b.begin(), b.end());
}

bool hard_link(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_hard_link(path_of(from), path_of(to), ec);
  return !ec;
}

void set_mode(const std::string& path, unsigned mode) {
  std::error_code ec;
  fs::permissions(path_of(path), static_cast<fs::perms>(mode), ec);
}

bool resize_file(const std::string& path, uint64_t size) {
  std::error_code ec;
  // A larger size fills the file up with zeros, a smaller one cuts it.
  fs::resize_file(path_of(path), size, ec);
  return !ec;
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path_of(path), ec);
}

bool dir_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path_of(path), ec);
}

void make_dirs(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path_of(path), ec);
}

void clear_folder(const std::string& path) {
  std::error_code ec;
  // The names are collected before anything is removed, so the listing is not changed while it is
  // walked. The folder itself stays.
  std::vector<std::string> names;
  for (fs::directory_iterator it(path_of(path), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().u8string());
  }
  for (const std::string& n : names) remove_tree(n);
}

// `to` must exist already; each folder below it is made before its contents are copied. File
// contents are copied, modes and times are not, and special files are passed over.
void copy_tree(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::directory_iterator it(path_of(from), ec);
  if (ec) throw std::runtime_error("cannot list " + from);
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw std::runtime_error("cannot list " + from);
    const std::string name = it->path().filename().u8string();
    const std::string src = from + platform::kSep + name;
    const std::string dst = to + platform::kSep + name;
    // Asked first because is_directory follows links: a link to a folder would otherwise be copied
    // as a whole tree, and one pointing upwards would never end.
    if (it->is_symlink(ec)) {
      fs::path target = fs::read_symlink(it->path(), ec);
      if (ec) throw std::runtime_error("cannot read link " + src);
      fs::create_symlink(target, path_of(dst), ec);
      if (ec) throw std::runtime_error("cannot make link " + dst);
    } else if (it->is_directory(ec)) {
      fs::create_directory(path_of(dst), ec);
      copy_tree(src, dst);
    } else if (it->is_regular_file(ec)) {
      write_file(dst, read_file(src));
    }
  }
}

std::map<std::string, Bytes> snapshot_tree(const std::string& root) {
  std::map<std::string, Bytes> out;
  snapshot_into(root, &out);
  return out;
}

// Turns every '/' into the system's separator; where that is '/' already, the text comes back
// unchanged.
std::string native(const std::string& path) {
  std::string out = path;
  std::replace(out.begin(), out.end(), '/', platform::kSep);
  return out;
}

bool is_run_output(const std::string& rel) {
  static const std::set<std::string> kOutputs = {"CoCoHave.txt", "CoCoMiss.txt", "CoCoDupesG.txt",
                                                 "CoCoDupesL.txt", "CoCoLog.txt",  "CoCoMsgs.txt",
                                                 "CoCoScan.txt",  "Trov_ZIP.txt", "Trov_RAR.txt", "CoCoUndo.txt"};
  // A rewrite killed midway leaves its temporary file, the run's own too.
  const std::string suffix = core::kRewriteSuffix;
  // With the suffix taken off, the rest must itself be an output's name. Names are compared whole,
  // so "sub/CoCoLog.txt" does not count.
  if (rel.size() > suffix.size() && rel.compare(rel.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return kOutputs.count(rel.substr(0, rel.size() - suffix.size())) != 0;
  }
  return kOutputs.count(rel) != 0;
}

core::Settings use_settings(core::MessageLog& log, const core::Settings& settings) {
  log.start(settings.logging);
  log.files().preview = settings.mode.preview;
  return settings;
}

HomeAndCwdGuard::HomeAndCwdGuard() {
  const char* home = std::getenv(home_var());
  // Remembers whether the variable was set at all, so that an unset one is unset again and not
  // left empty.
  had_home_ = home != nullptr;
  if (home) home_ = home;
  cwd_ = current_dir();
  if (cwd_.empty()) throw std::runtime_error("no current folder");
}

HomeAndCwdGuard::~HomeAndCwdGuard() {
  if (had_home_) {
    set_env(home_var(), home_);
  } else {
    unset_env(home_var());
  }
  if (!change_dir(cwd_)) ADD_FAILURE() << "cannot return to " << cwd_;
}

RunFolders::RunFolders() {
  make_dirs(start());
  make_dirs(prog());
  make_dirs(home());
  // This changes the whole test process, not just this object.
  set_env(home_var(), home());
}

void InProcessTest::SetUp() {
  // Faults armed by an earlier test in the same process must not reach this one.
  platform::reset_faults();
  files_.places.start_dir = root_.start();
  // The program's folder carries a trailing separator; the start folder does not.
  files_.places.program_dir = root_.prog() + platform::kSep;
}

void InProcessTest::TearDown() {
  log_.close();  // while the faults armed may still make it fail, as they would the run's
  platform::reset_faults();
}

// GoogleTest allows one capture of stdout at a time, so the body must not start another.
std::string capture_stdout(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();  // flushes every stream first
}

std::string hex8(uint32_t v) {
  // Eight digits and the terminator; small values are padded, so 0xAB gives "000000ab".
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

std::string have_line(int n) { return "You have " + std::to_string(n) + " of 72 known"; }

namespace {
const std::string kWalkLine = native("Scanning ./*.rom.ccc\n");
}  // namespace

std::string after_walk_line(const RunResult& r) {
  const size_t at = r.out.find(kWalkLine);
  // Returns a note with the whole output instead of an empty string, so a failed comparison shows
  // what the program printed.
  if (at == std::string::npos) return "<no walk in: " + r.out + ">";
  return r.out.substr(at + kWalkLine.size());
}

std::string walk_output(const RunResult& r) {
  const std::string rest = after_walk_line(r);
  if (!has(r.out, kWalkLine)) return rest;  // the "no walk" note, whole
  // Keeps what was printed between the walk line and the summary, or everything after the walk
  // line when no summary follows.
  const size_t end = rest.find("You are missing");
  return end == std::string::npos ? rest : rest.substr(0, end);
}

std::string binary_path() {
  const char* p = std::getenv("TROV_BINARY");
  // An empty variable counts as not set.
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
  write_file(program(), read_file(binary_path()));
  std::error_code ec;
  // The copy was written as a plain file and has no execute bits of its own; this gives it mode
  // 0755.
  fs::permissions(path_of(program()), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec, ec);
}

std::string Sandbox::program() const { return prog(kWindows ? "TrovCoCo.exe" : "TrovCoCo"); }

// The wrapper words (TROV_WRAPPER) followed by the program and its arguments.
std::vector<std::string> Sandbox::command(const std::vector<std::string>& args) const {
  std::vector<std::string> out = wrapper_;
  if (const char* w = std::getenv("TROV_WRAPPER")) {
    std::string word;
    for (const char* p = w;; ++p) {
      // The terminator is treated like a space, so the last word is stored too. Runs of spaces
      // make no empty words, and there is no quoting: a word cannot hold a space.
      if (*p == ' ' || *p == '\0') {
        if (!word.empty()) out.push_back(word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word += *p;
      }
    }
  }
  out.push_back(program());
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

namespace {

// When this test process started: its timeout counts from here.
const std::chrono::steady_clock::time_point g_test_start = std::chrono::steady_clock::now();

}  // namespace

// One moment for the whole process, not a span for each child: with a timeout of 60 s it lies 55 s
// after the start, however many runs came before.
std::chrono::steady_clock::time_point child_deadline() {
  // A little before CTest's own deadline, so the child goes first and the
  // test can still say why.
  return g_test_start + std::chrono::seconds(TROV_TEST_TIMEOUT) - std::chrono::seconds(5);
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::string& input,
                       const std::string& cwd, const std::vector<std::string>& env) const {
  RunResult r;
  const std::string out_path = dir_ / "stdout.txt";
  const std::string err_path = dir_ / "stderr.txt";
  const std::string in_path = dir_ / "stdin.txt";
  // The input is written in full before the start, so the child reads to the end of a file and
  // cannot block on a pipe. Each run replaces the files of the one before.
  write_text(in_path, input);
  const int pid = start_child(command(args), home_dir(), env, cwd.empty() ? work_dir() : cwd, in_path,
                              out_path, err_path);
  // A killed child fails the test, but the output it had written is still read below and returned.
  if (!wait_or_kill(pid, &r.exit_code, child_deadline())) {
    ADD_FAILURE() << "killed TrovCoCo: it would have outlived the test's timeout of " << TROV_TEST_TIMEOUT << " s";
  }
  r.out = read_text(out_path);
  r.err = read_text(err_path);
  return r;
}

void Sandbox::set_wrapper(const std::vector<std::string>& words) {
  wrapper_ = words;
  std::error_code ec;
  const fs::perms open_dir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
  // A wrapper may run the program as another user, who must be able to enter the root and program
  // folders and also to write in the work and home folders.
  for (const std::string& d : {root(), prog_dir()}) fs::permissions(path_of(d), open_dir, ec);
  for (const std::string& d : {work_dir(), home_dir()}) fs::permissions(path_of(d), fs::perms::all, ec);
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// Returns at once with the child's id; the caller has to wait for it or kill it. Its output goes
// to files of its own, so a later run() does not overwrite it.
int Sandbox::spawn(const std::vector<std::string>& args, const std::string& cwd) const {
  const std::string in_path = dir_ / "stdin.txt";
  write_text(in_path, "");
  return start_child(command(args), home_dir(), {}, cwd.empty() ? work_dir() : cwd, in_path,
                       dir_ / "spawn.out", dir_ / "spawn.err");
}

}  // namespace testsupport

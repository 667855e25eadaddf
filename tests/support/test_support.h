// Test support shared by every test executable: images with a chosen CRC-32,
// fresh temporary folders, file helpers, and a runner for the real binary.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Bytes of `size` (at least 4) whose CRC-32 is `crc`: filler bytes derived
// from `seed`, then four bytes solved so the CRC comes out right (CRC-32 is
// affine over GF(2), so the solve is a 32x32 linear system).
Bytes make_image(uint32_t size, uint32_t crc, uint32_t seed = 0);

uint32_t crc32_of(const Bytes& bytes);
// CRC of a known row's entry text (row 0..71).
uint32_t known_crc(int row);
std::string known_name(int row);

// A fresh folder under the system temporary folder, removed with everything
// below it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
void write_text(const std::string& path, const std::string& text);
Bytes read_file(const std::string& path);
std::string read_text(const std::string& path);
bool file_exists(const std::string& path);
bool dir_exists(const std::string& path);
void make_dirs(const std::string& path);
// Every regular file below `root`, relative path -> contents.
std::map<std::string, Bytes> snapshot_tree(const std::string& root);

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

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
  std::string work(const std::string& rel) const { return work_dir() + "/" + rel; }
  std::string prog(const std::string& rel) const { return prog_dir() + "/" + rel; }
  // Runs the binary in `cwd` (default: the work folder) with standard input
  // `input`; extra environment entries override the defaults.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& cwd = "", const std::vector<std::string>& env = {}) const;
  // Starts the binary without waiting (standard input empty, output to
  // files in the sandbox root); the caller waits for or kills the process.
  int spawn(const std::vector<std::string>& args, const std::string& cwd = "") const;
  std::string root() const { return dir_.path(); }
  // Later runs are started through this command (for example setpriv to drop
  // root), and the sandbox is opened up so that user can work in it.
  void set_wrapper(const std::vector<std::string>& words);

 private:
  TempDir dir_;
  std::vector<std::string> wrapper_;
};

// The words that run a command as an unprivileged user, or empty when this
// process cannot switch users (not root, or no setpriv).
std::vector<std::string> unprivileged_wrapper();

// Path of the freshly built binary (from the TROV_BINARY environment entry).
std::string binary_path();
// The shared fixtures folder, or "" when it is not there.
std::string shared_dir();

}  // namespace testsupport

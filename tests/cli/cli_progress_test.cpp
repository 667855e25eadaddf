// The progress line through the real binary on a terminal of its own (a
// pseudo-terminal that `script` opens): shown on standard error's terminal
// and erased again, so the terminal ends with the text a run without it
// shows, while standard output's bytes and a pipe's stay as they are.
//
// TROVCOCO_PROGRESS_DELAY_MS=0 shows the line from the first file, so a
// small tree that is walked in a few milliseconds shows it too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"
#include "zip_writer.h"

namespace {

using testsupport::has;
using testsupport::Sandbox;

constexpr char kProgressWords[] = "Files seen: ";
constexpr char kNoDelay[] = "TROVCOCO_PROGRESS_DELAY_MS=0";

// Three folders of images (one in five known), files of a size no image has
// (each one a line on standard output) and files the walk passes over, and
// an archive: every count of the line moves, and the walk's own lines fall
// between its draws.
void put_tree(const Sandbox& sb) {
  for (const char* folder : {"a", "b", "c"}) {
    testsupport::make_dirs(sb.work(folder));
    for (uint32_t i = 0; i < 500; ++i) {
      std::string name = std::string(folder) + "/f" + std::to_string(1000 + i);
      if (i % 7 == 0) {
        testsupport::write_file(sb.work(name + ".rom"), testsupport::Bytes(100, 0x55));
      } else if (i % 11 == 0) {
        testsupport::write_text(sb.work(name + ".txt"), "notes\n");
      } else {
        const uint32_t crc = i % 5 == 0 ? testsupport::known_crc(static_cast<int>(i % 72)) : 0x10000u + i;
        testsupport::write_file(sb.work(name + ".rom"), testsupport::make_image(2048, crc, i));
      }
    }
  }
  testsupport::write_file(sb.work("a/packed.zip"),
                          testsupport::zip_of("packed.rom", testsupport::make_image(4096, testsupport::known_crc(3))));
}

std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The environment of Sandbox::run, and `extra`.
std::string run_env(const Sandbox& sb, const std::string& extra) {
  return "env -i HOME=" + sh_quote(sb.home_dir()) + " PATH=/usr/bin:/bin LC_ALL=C " + extra;
}

// Runs `args` in the work folder with standard output and standard error
// each through a pipe of its own.
testsupport::RunResult run_in_pipes(const Sandbox& sb, const std::string& args) {
  const std::string out = sb.root() + "/pipe-out.txt";
  const std::string err = sb.root() + "/pipe-err.txt";
  const std::string cmd = "cd " + sh_quote(sb.work_dir()) + " && { " + run_env(sb, kNoDelay) + " " +
                          sh_quote(sb.program()) + " " + args + " 2>&1 >&3 3>&- | cat >" + sh_quote(err) +
                          "; } 3>&1 | cat >" + sh_quote(out);
  testsupport::RunResult r;
  r.exit_code = testsupport::shell_status(cmd);
  r.out = testsupport::read_text(out);
  r.err = testsupport::read_text(err);
  return r;
}

// Runs `args` in the work folder on a terminal of its own, with `redirect`
// after them (such as "> file"); what the terminal received.
std::string run_on_terminal(const Sandbox& sb, const std::string& args, const std::string& redirect,
                            const std::string& env) {
  const std::string typescript = sb.root() + "/terminal.txt";
  const std::string inner = sh_quote(sb.program()) + " " + args + " " + redirect;
  const std::string cmd = "cd " + sh_quote(sb.work_dir()) + " && timeout 60 " + run_env(sb, env) +
                          " script -qec " + sh_quote(inner) + " /dev/null </dev/null >" + sh_quote(typescript);
  EXPECT_EQ(testsupport::shell_status(cmd), 0) << cmd;
  return testsupport::read_text(typescript);
}

// The lines a terminal shows once it has taken `bytes`: a carriage return
// goes back to the line's start, "ESC [ K" blanks the rest of the line, and
// a line feed starts the next line.
std::vector<std::string> screen_lines(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t col = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string& line = lines.back();
    const char c = bytes[i];
    if (c == '\n') {
      lines.emplace_back();
      col = 0;
    } else if (c == '\r') {
      col = 0;
    } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
      line.resize(std::min(col, line.size()));
      i += 2;
    } else {
      if (col < line.size()) {
        line[col] = c;
      } else {
        line.resize(col, ' ');
        line += c;
      }
      ++col;
    }
  }
  return lines;
}

TEST(CliProgress, APipeGetsNoProgressBytes) {
  Sandbox sb;
  put_tree(sb);
  const testsupport::RunResult r = run_in_pipes(sb, "listd");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.out, "Scanning ./c/*.rom.ccc\n")) << "the walk went through the tree";
  EXPECT_FALSE(has(r.err, kProgressWords)) << r.err;
  EXPECT_EQ(r.err.find_first_of("\r\x1b"), std::string::npos) << r.err;
}

TEST(CliProgress, OnATerminalTheLineIsShownAndErased) {
  struct Case {
    const char* args;
    const char* env;
    bool shown;
    const char* fault;
  };
  const Case cases[] = {
      {"listd", kNoDelay, true, "a list run shows the line"},
      {"scand", kNoDelay, true, "a scan run shows the line"},
      {"listd quiet", kNoDelay, false, "quiet must show no line"},
      {"listd", "TROVCOCO_PROGRESS_DELAY_MS=600000", false, "a run shorter than the delay must show no line"},
  };
  for (const Case& c : cases) {
    for (const bool stdout_on_terminal : {false, true}) {
      SCOPED_TRACE(std::string(c.fault) + (stdout_on_terminal ? ", standard output on the terminal" : ""));
      Sandbox sb;
      put_tree(sb);
      const testsupport::RunResult piped = run_in_pipes(sb, c.args);
      // The second run starts where the first did: no state, no reports.
      testsupport::clear_folder(sb.work_dir());
      testsupport::clear_folder(sb.home_dir());
      (void)std::remove(sb.prog("TrovCoCo.db").c_str());
      put_tree(sb);
      const std::string out_file = sb.root() + "/out.txt";
      const std::string shown =
          run_on_terminal(sb, c.args, stdout_on_terminal ? "" : ">" + sh_quote(out_file), c.env);
      EXPECT_EQ(has(shown, kProgressWords), c.shown);
      std::vector<std::string> screen = screen_lines(shown);
      for (const std::string& line : screen) EXPECT_FALSE(has(line, kProgressWords)) << "left on the screen";
      if (!stdout_on_terminal) {
        EXPECT_EQ(testsupport::read_text(out_file), piped.out) << "standard output's bytes changed";
        EXPECT_EQ(screen, screen_lines(piped.err));
        continue;
      }
      // The streams meet on one terminal in an order that the information
      // box's thread may vary: standard error's lines stand whole somewhere,
      // and what is left is standard output's, line for line.
      for (const std::string& err_line : screen_lines(piped.err)) {
        if (err_line.empty()) continue;
        auto at = std::find(screen.begin(), screen.end(), err_line);
        ASSERT_NE(at, screen.end()) << err_line;
        screen.erase(at);
      }
      EXPECT_EQ(screen, screen_lines(piped.out));
    }
  }
}

}  // namespace

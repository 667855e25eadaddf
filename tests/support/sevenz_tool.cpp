#include "sevenz_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testsupport {
namespace {

// The path as the tool, a Linux program, sees it: Wine's drive Z: is the
// Linux root.
std::string sz_host_path(const std::string& path) {
  if (!kWindows) return path;
  std::string p = path.compare(0, 2, "Z:") == 0 || path.compare(0, 2, "z:") == 0 ? path.substr(2) : path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

}  // namespace

std::string sevenzip_tool() { return TROV_SEVENZIP_TOOL; }

Bytes make_7z(const Files& files, const std::vector<std::string>& switches) {
  std::string tool = sevenzip_tool();
  if (tool.empty()) {
    ADD_FAILURE() << "7-Zip (Debian package 7zip) is not installed";
    return {};
  }
  TempDir dir;
  // The members sit in a folder of their own, named as they are to be
  // stored, and go to the tool by whole paths (it keeps only the names, in
  // the order given).
  make_dirs(dir / "in");
  std::vector<std::string> args = {"a", "-bso0", "-bsp0", "-y"};
  args.insert(args.end(), switches.begin(), switches.end());
  // The members' paths go in a list file of UTF-8 lines: on Windows a
  // command line would reach the tool through the system's code page.
  std::string list;
  for (const auto& [name, bytes] : files) {
    write_file(dir / ("in/" + name), bytes);
    list += sz_host_path(dir / ("in/" + name)) + "\n";
  }
  write_text(dir / "list", list);
  args.push_back("-scsUTF-8");
  args.push_back(sz_host_path(dir / "out.7z"));
  args.push_back("@" + sz_host_path(dir / "list"));
  int status = -1;
  if (kWindows) {
    // Wine starts a Linux program only under a name a Windows program has,
    // and does not wait for it: a Linux shell under such a name runs the
    // tool and leaves its exit code in a file, which is waited for.
    write_file(dir / "sh.exe", read_file("Z:/bin/sh"));
    std::string script = sz_host_path(tool);
    for (const std::string& a : args) script += " " + a;
    const std::string rc = sz_host_path(dir / "rc");
    script += " >/dev/null 2>" + sz_host_path(dir / "stderr") + "; echo $? >" + rc + ".part; mv " + rc + ".part " + rc;
    (void)shell_status(native(dir / "sh.exe") + " -c \"" + script + "\"");
    const auto deadline = child_deadline();
    while (!file_exists(dir / "rc") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (file_exists(dir / "rc")) status = std::atoi(read_text(dir / "rc").c_str());
  } else {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), args.begin(), args.end());
    write_text(dir / "stdin", "");
    const int pid = start_child(argv, dir.path(), {}, dir.path(), dir / "stdin", dir / "stdout", dir / "stderr");
    if (!wait_or_kill(pid, &status, child_deadline())) status = -1;
  }
  if (status != 0 || !file_exists(dir / "out.7z")) {
    ADD_FAILURE() << "7-Zip failed (" << status << "): " << read_text(dir / "stderr");
    return {};
  }
  return read_file(dir / "out.7z");
}

}  // namespace testsupport

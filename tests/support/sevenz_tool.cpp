#include "sevenz_tool.h"

#include <gtest/gtest.h>

namespace testsupport {

std::string sevenzip_tool() { return TROV_SEVENZIP_TOOL; }

Bytes make_7z(const Files& files, const std::vector<std::string>& switches) {
  const std::string tool = sevenzip_tool();
  if (tool.empty()) {
    ADD_FAILURE() << "7-Zip (Debian package 7zip) is not installed";
    return {};
  }
  TempDir dir;
  // The members sit in a folder of their own, named as they are to be
  // stored; the archive is made beside it, by relative names, so no path
  // has to be translated for the tool.
  make_dirs(dir / "in");
  std::vector<std::string> argv = {tool, "a", "-bso0", "-bsp0", "-y"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  argv.push_back("../out.7z");
  argv.push_back("--");
  for (const auto& [name, bytes] : files) {
    write_file(dir / ("in/" + name), bytes);
    argv.push_back(name);
  }
  write_text(dir / "stdin", "");
  const int pid = start_child(argv, dir.path(), {}, dir / "in", dir / "stdin", dir / "stdout", dir / "stderr");
  int status = -1;
  if (!wait_or_kill(pid, &status, child_deadline()) || status != 0) {
    ADD_FAILURE() << "7-Zip failed (" << status << "): " << read_text(dir / "stderr");
    return {};
  }
  return read_file(dir / "out.7z");
}

}  // namespace testsupport

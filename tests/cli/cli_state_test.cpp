// Where a copy outside the system's folders keeps TrovInfo.cfg and
// TrovCoCo.db: in its own folder while that can be written, else in the
// per-user state folder, which the run names. Runs the real binary in a
// program folder the running user cannot write (as an unprivileged user when
// the tests run as root). A copy below /usr or /opt is the packaging
// check's (.ci/packaging installs the package for real).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/program_dir.h"
#include "test_support.h"

namespace {

using testsupport::has;
using testsupport::known_crc;
using testsupport::known_name;
using testsupport::Sandbox;

// Makes the sandbox's program folder one the running user cannot write, as
// an installation in /usr/bin is: root's tests run the binary as another
// user, anyone else's take the write bits away.
void install_read_only(Sandbox* sb) {
  if (testsupport::kWindows) GTEST_SKIP() << "an unwritable program folder needs POSIX permissions (setpriv, chmod)";
  const std::vector<std::string> w = testsupport::unprivileged_wrapper();
  if (!w.empty()) {
    sb->set_wrapper(w);
  } else {
    ::chmod(sb->prog_dir().c_str(), 0555);
  }
  ASSERT_FALSE(testsupport::file_exists(sb->prog("TrovCoCo.db")));
}

void put_image(const Sandbox& sb, const std::string& name, int row) {
  testsupport::write_file(sb.work(name), testsupport::make_image(4096, known_crc(row)));
}

std::string notice(const Sandbox& sb, const std::string& state) {
  return sb.prog_dir() + "/ cannot be written: using " + state + "\n";
}

TEST(ProgramDir, IsTheExecutablesFolderAndTheRootForAProgramInTheRoot) {
  const struct {
    const char* exe;
    const char* dir;
  } rows[] = {
      {"/usr/bin/TrovCoCo", "/usr/bin/"},
      {"/TrovCoCo", "/"},  // not the current folder: that is the collection
      {"/a b/c/TrovCoCo", "/a b/c/"},
      {"TrovCoCo", ""},  // no folder: the caller falls back to the current one
  };
  for (const auto& r : rows) {
    EXPECT_EQ(app::program_dir_of(testsupport::native(r.exe)), testsupport::native(r.dir)) << r.exe;
  }
}

TEST(StateFolder, AnInstalledCopyKeepsItsHaveStateInTheUserStateFolder) {
  Sandbox sb;
  install_read_only(&sb);
  if (::testing::Test::IsSkipped()) return;
  const std::string state = sb.home_dir() + "/.local/state/TrovCoCo/";
  put_image(sb, "first.rom", 3);
  auto r1 = sb.run({"list"});
  EXPECT_EQ(r1.exit_code, 0);
  EXPECT_EQ(testsupport::count_of(r1.err, notice(sb, state)), 1u) << r1.err;
  // The configuration is looked for there too.
  EXPECT_TRUE(has(r1.out, "Cannot open " + state + "TrovInfo.cfg, Using Default Settings\n")) << r1.out;
  EXPECT_TRUE(testsupport::file_exists(state + "TrovCoCo.db"));
  EXPECT_FALSE(has(r1.out, "Error writing"));

  // The second run finds another image and still has the first.
  ::unlink(sb.work("first.rom").c_str());
  put_image(sb, "second.rom", 7);
  testsupport::write_text(state + "TrovInfo.cfg", "[CoCo]\n");
  auto r2 = sb.run({"list"});
  EXPECT_EQ(testsupport::count_of(r2.err, notice(sb, state)), 1u) << r2.err;
  EXPECT_FALSE(has(r2.out, "Unable to open TrovCoCo.db")) << r2.out;
  EXPECT_FALSE(has(r2.out, "Cannot open")) << r2.out;
  const std::string have = testsupport::read_text(sb.work("CoCoHave.txt"));
  EXPECT_TRUE(has(have, known_name(3) + "\n")) << have;
  EXPECT_TRUE(has(have, known_name(7) + "\n")) << have;
  EXPECT_FALSE(testsupport::file_exists(sb.prog("TrovCoCo.db")));
}

TEST(StateFolder, XdgStateHomeWinsOverHome) {
  Sandbox sb;
  install_read_only(&sb);
  if (::testing::Test::IsSkipped()) return;
  const std::string xdg = sb.root() + "/xdg";
  testsupport::make_dirs(xdg);
  ::chmod(xdg.c_str(), 0777);
  put_image(sb, "a.rom", 1);
  auto r = sb.run({"list"}, "", "", {"XDG_STATE_HOME=" + xdg});
  EXPECT_TRUE(has(r.err, notice(sb, xdg + "/TrovCoCo/"))) << r.err;
  EXPECT_TRUE(testsupport::file_exists(xdg + "/TrovCoCo/TrovCoCo.db"));
  EXPECT_FALSE(testsupport::dir_exists(sb.home_dir() + "/.local"));
}

TEST(StateFolder, NeitherFolderWritableSaysTheHaveStateWasNotWritten) {
  Sandbox sb;
  install_read_only(&sb);
  if (::testing::Test::IsSkipped()) return;
  ::chmod(sb.home_dir().c_str(), 0555);
  put_image(sb, "a.rom", 1);
  auto r = sb.run({"list"});
  ::chmod(sb.home_dir().c_str(), 0777);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(has(r.err, "cannot be written")) << r.err;  // no folder to offer
  EXPECT_TRUE(has(r.out, "Error writing " + sb.prog_dir() + "/TrovCoCo.db: Permission denied\n")) << r.out;
  EXPECT_FALSE(testsupport::file_exists(sb.prog("TrovCoCo.db")));
  EXPECT_TRUE(has(testsupport::read_text(sb.work("CoCoHave.txt")), known_name(1)));
}

TEST(StateFolder, AWritableProgramFolderIsKeptAndNothingIsSaid) {
  Sandbox sb;
  put_image(sb, "a.rom", 1);
  auto r = sb.run({"list"});
  EXPECT_FALSE(has(r.err, "cannot be written")) << r.err;
  EXPECT_TRUE(testsupport::file_exists(sb.prog("TrovCoCo.db")));
  EXPECT_FALSE(testsupport::dir_exists(sb.home_dir() + "/.local"));
}

}  // namespace

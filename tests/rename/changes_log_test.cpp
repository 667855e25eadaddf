/*
 * Checks the line that renaming::log_change produces for a rename, both on standard output and in
 * CoCoLog.txt. Each test first turns option values into settings through the fixture, then calls
 * log_change with a file name and a new name while standard output is captured. The table test
 * covers the wording and the cases that give no line. The other tests cover appending, quiet runs
 * and logging left off.
 */
#include "rename/changes_log.h"

#include <gtest/gtest.h>

#include <string>

#include "core/options.h"
#include "rename_fixture.h"

namespace {

using renametest::InFolder;

constexpr const char kAndrone[] = "Androne (1983) (26-3096) [!]";

struct LogCase {
  const char* label;
  const char* option;  // changes, changes-, changesnew, changesnew-
  char sep_char;       // 0: no separator
  const char* file_name;
  const char* expected;  // the line, or "" for none
};

// With '_' as separator the new name becomes Androne_(1983)_(26-3096)_[!], which equals the old
// name once .ROM is dropped, so changesnew expects no line there.
const LogCase kLogCases[] = {
    {"new field first by default", "changes", 0, "androne.rom",
     "New: \"Androne (1983) (26-3096) [!]\"  Old: \"androne\"\n"},
    {"the reverse form puts the old field first", "changes-", 0, "androne.rom",
     "Old: \"androne\"  New: \"Androne (1983) (26-3096) [!]\"\n"},
    {"changesnew skips a file that bears its name", "changesnew", 0,
     "Androne (1983) (26-3096) [!].rom", ""},
    {"changesnew compares case-sensitively", "changesnew", 0, "androne (1983) (26-3096) [!].rom",
     "New: \"Androne (1983) (26-3096) [!]\"  Old: \"androne (1983) (26-3096) [!]\"\n"},
    {"changesnew compares with the separator form", "changesnew", '_',
     "Androne_(1983)_(26-3096)_[!].ROM", ""},
    {"the new name shows the separator", "changesnew-", '_', "Androne (1983) (26-3096) [!].rom",
     "Old: \"Androne (1983) (26-3096) [!]\"  New: \"Androne_(1983)_(26-3096)_[!]\"\n"},
    {"an archive loses only its own extension", "changes", 0, "my.game.zip",
     "New: \"Androne (1983) (26-3096) [!]\"  Old: \"my.game\"\n"},
    {"a name without extension is taken whole", "changes", 0, "androne",
     "New: \"Androne (1983) (26-3096) [!]\"  Old: \"androne\"\n"},
    {"a leading dot is not an extension", "changes", 0, ".androne",
     "New: \"Androne (1983) (26-3096) [!]\"  Old: \".androne\"\n"},
    {"a name is data, never a format", "changes", 0, "100%s%n%%.rom",
     "New: \"Androne (1983) (26-3096) [!]\"  Old: \"100%s%n%%\"\n"},
};

class ChangesLog : public InFolder {
 protected:
  void set(const char* option, char sep_char, bool quiet) {
    std::string opt = option;
    options([&](core::Settings& o) {
      o.logging.changes = true;
      // A prefix test, so "changesnew" and "changesnew-" both clear changes_all, while "changes"
      // and "changes-" set it.
      o.logging.changes_all = opt.rfind("changesnew", 0) != 0;
      o.logging.changes_reverse = opt.back() == '-';
      o.names.sep = sep_char != 0;
      // With 0 the stored character keeps its earlier value; names.sep alone turns the separator
      // off.
      if (sep_char) o.names.sep_char = sep_char;
      o.logging.quiet = quiet;
    });
  }
  // A missing file reads as "", so cases that expect no line pass whether or not the log was
  // created.
  std::string log_file() const { return exists("CoCoLog.txt") ? text_of("CoCoLog.txt") : ""; }
};

TEST_F(ChangesLog, LinesOnConsoleAndInFile) {
  for (const LogCase& c : kLogCases) {
    // The log is appended to, so without this each case would also read the lines of those before
    // it.
    std::remove(at("CoCoLog.txt").c_str());
    set(c.option, c.sep_char, false);
    EXPECT_EQ(testsupport::capture_stdout([&] { renaming::log_change(log_, settings_, c.file_name, kAndrone); }), c.expected)
        << c.label;
    EXPECT_EQ(log_file(), c.expected) << c.label;
  }
}

TEST_F(ChangesLog, AppendsInOrderAcrossCalls) {
  // Text already in the file must survive as the first line.
  put("CoCoLog.txt", "earlier run\n");
  set("changes", 0, false);
  (void)testsupport::capture_stdout([this] {
    renaming::log_change(log_, settings_, "a.rom", kAndrone);
    renaming::log_change(log_, settings_, "b.ccc", "EDTASM+ (1982) (26-3250) [!]");
  });
  EXPECT_EQ(log_file(),
            "earlier run\n"
            "New: \"Androne (1983) (26-3096) [!]\"  Old: \"a\"\n"
            "New: \"EDTASM+ (1982) (26-3250) [!]\"  Old: \"b\"\n");
}

TEST_F(ChangesLog, QuietKeepsTheConsoleClearButTheFileGrows) {
  set("changes", 0, true);
  EXPECT_EQ(testsupport::capture_stdout([this] { renaming::log_change(log_, settings_, "androne.rom", kAndrone); }), "");
  EXPECT_EQ(log_file(), "New: \"Androne (1983) (26-3096) [!]\"  Old: \"androne\"\n");
}

TEST_F(ChangesLog, OffWritesNothing) {
  options([](core::Settings&) {});
  EXPECT_EQ(testsupport::capture_stdout([this] { renaming::log_change(log_, settings_, "androne.rom", kAndrone); }), "");
  // Asks for the file itself, because log_file() would also return "" for an empty one.
  EXPECT_FALSE(exists("CoCoLog.txt"));
}

}  // namespace

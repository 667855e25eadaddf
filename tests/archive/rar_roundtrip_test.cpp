// Round trips through our RAR reader of archives made by the test writer.
// Each fixture is checked twice: by unar (an independent extractor), which
// shows the fixture is real RAR 2.0 holding exactly the input bytes, and by
// our reader, which must agree with it: one reader taking the members in
// archive order, and a fresh reader going to each member by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/rar_reader.h"
#include "rar_writer.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::RarArchiveOptions;
using testsupport::RarBlock;
using testsupport::RarMember;
using testsupport::RarMemberStats;
using testsupport::RarMethod;
using testsupport::RarSolidTables;
using testsupport::rar_audio_sample;
using testsupport::rar_lz_sample;

// What our reader must do with a member.
enum class Want {
  kBytes,    // extracted with exactly the member's bytes
  kRefused,  // result 0 with the unsupported-version flag
};

// How unar checks the fixture.
enum class Oracle {
  kExtract,   // lsar -t passes and unar extracts every member exactly
  kEncrypted,  // the data is not really encrypted: lsar must list the member as encrypted
  kNone,      // a stream unar does not read (see the row's label)
};

// One row: check_fixtures turns members and options into an archive, hands the encoder's counts to
// covers, and then runs the two checkers on the same file. The defaults suit a plain row:
// extraction by unar, and kBytes for each member.
struct Fixture {
  std::string label;  // the fault a failure points to
  std::vector<RarMember> members;
  RarArchiveOptions options;
  // A shorter list is allowed too, since check_with_ours pads it with kBytes; entries beyond the
  // member count are dropped.
  std::vector<Want> want;  // per member; empty means kBytes for all
  Oracle oracle = Oracle::kExtract;
  // What the fixture claims to exercise, checked on the encoder's counts.
  std::function<void(const std::vector<RarMemberStats>&)> covers;
};

// Zero channels stands for LZ coding and 1 to 4 for audio, the same convention the segment lists
// below use. Callers set the rarer fields on the returned member.
RarMember member(const std::string& name, Bytes data, int channels = 0) {
  RarMember m;
  m.name = name;
  m.data = std::move(data);
  m.audio_channels = channels;
  return m;
}

Bytes concat(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The static makes the shell lookup run once per process. Both tools must be found, because &&
// yields status 0 only if the two lookups succeed.
bool unar_available() {
  static const bool found = std::system("command -v lsar >/dev/null 2>&1 && command -v unar >/dev/null 2>&1") == 0;
  return found;
}

int shell(const std::string& cmd) { return testsupport::shell_status(cmd); }

// Gives the name our reader is expected to report. Shorter names come back whole. The 306-byte
// name in ReaderEdges keeps 120 + 1 + 120 + 1 = 242 bytes of directories and separators plus 17 of
// its 60 'c's, so the extension is lost.
std::string clip_name(const std::string& name) { return name.substr(0, 259); }

// Equal bytes, or a message naming the first difference (not a dump of
// megabytes).
::testing::AssertionResult same_bytes(const Bytes& want, const uint8_t* got, size_t got_size) {
  // The common prefix is compared before the sizes, so a wrong byte is reported ahead of a wrong
  // length. With got_size 0 the loop does not run, which lets callers pass a null pointer for an
  // empty result.
  size_t n = std::min(want.size(), got_size);
  for (size_t i = 0; i < n; ++i)
    if (want[i] != got[i])
      return ::testing::AssertionFailure()
             << "first difference at offset " << i << " of " << want.size() << ": want "
             << int(want[i]) << ", got " << int(got[i]);
  if (want.size() != got_size)
    return ::testing::AssertionFailure() << "size " << got_size << ", want " << want.size();
  return ::testing::AssertionSuccess();
}

// A failed ASSERT here returns from this function alone; check_fixtures still goes on to check our
// reader on the same row.
void check_with_unar(const Fixture& f, const testsupport::TempDir& dir, const std::string& rar) {
  if (testsupport::kWindows) return;  // the unar oracle checks the same fixtures in the Linux build
  // This stands before the kNone return, so a machine without the tools fails on such rows as well
  // instead of passing them quietly.
  ASSERT_TRUE(unar_available()) << "lsar/unar not on PATH (Debian package unar)";
  // Each command truncates the log, so a failure message shows the output of the command that
  // failed.
  const std::string log = dir / "oracle.txt";
  if (f.oracle == Oracle::kNone) return;
  if (f.oracle == Oracle::kEncrypted) {
    ASSERT_EQ(shell("lsar -j '" + rar + "' >'" + log + "' 2>&1"), 0) << testsupport::read_text(log);
    // This is a plain text search of the JSON listing, spacing included, and one hit anywhere is
    // enough. It proves the point for a fixture with a single member; with several, it would not
    // tell which one is encrypted.
    EXPECT_NE(testsupport::read_text(log).find("\"XADIsEncrypted\": 1"), std::string::npos)
        << testsupport::read_text(log);
    return;
  }
  ASSERT_EQ(shell("lsar -t '" + rar + "' >'" + log + "' 2>&1"), 0) << testsupport::read_text(log);
  const std::string out = dir / "unar";
  // -D stops unar from adding an enclosing directory, so the files land directly under out, where
  // the loop below looks for them. -f overwrites without asking, since a prompt would stall the
  // test.
  ASSERT_EQ(shell("unar -q -D -f -o '" + out + "' '" + rar + "' >'" + log + "' 2>&1"), 0)
      << testsupport::read_text(log);
  for (const RarMember& m : f.members) {
    // The full name is used here, not the clipped one, because the 259-byte limit belongs to our
    // reader. Backslashes separate directories in the archive and become real directories on disk.
    std::string path = m.name;
    for (char& c : path)
      if (c == '\\') c = '/';
    // An empty member has no bytes to compare, so for it the existence of the file is the evidence
    // that unar extracted it.
    EXPECT_TRUE(testsupport::file_exists(out + "/" + path)) << "unar, member " << clip_name(m.name);
    const Bytes got = testsupport::read_file(out + "/" + path);
    EXPECT_TRUE(same_bytes(m.data, got.data(), got.size())) << "unar, member " << clip_name(m.name);
  }
}

// stats must hold one entry per member, in the order of f.members, because the listing check
// indexes both with the same i.
void check_with_ours(const Fixture& f, const std::string& rar,
                     const std::vector<RarMemberStats>& stats) {
  std::vector<Want> want = f.want;
  want.resize(f.members.size(), Want::kBytes);

  archive::RarReader walker;
  ASSERT_TRUE(archive::rar_open_file(&walker, rar).ok());
  std::vector<archive::RarEntry> list;
  ASSERT_TRUE(archive::rar_list(&walker, &list).ok());
  // A wrong count does not stop the test, so the loop below is bounded by both sizes and still
  // compares the entries that exist.
  EXPECT_EQ(list.size(), f.members.size());
  for (size_t i = 0; i < f.members.size() && i < list.size(); ++i) {
    const RarMember& m = f.members[i];
    const archive::RarEntry* e = &list[i];
    SCOPED_TRACE("listing member " + std::to_string(i));
    EXPECT_EQ(e->name, clip_name(m.name));
    EXPECT_EQ(e->name_size, clip_name(m.name).size());
    EXPECT_EQ(e->unp_size, m.data.size());
    EXPECT_EQ(e->pack_size, stats[i].pack_size);
    EXPECT_EQ(e->file_crc, testsupport::crc32_of(m.data));
    EXPECT_EQ(e->unp_ver, m.unp_ver);
    // An explicit nonzero method_byte wins; otherwise a stored member must list as 0x30 and a
    // compressed one, LZ or audio, as 0x33.
    EXPECT_EQ(e->method, m.method_byte ? m.method_byte : m.method == RarMethod::kStored ? 0x30 : 0x33);
  }

  // The walker has already listed the whole archive, so this also checks that listing leaves a
  // reader able to extract from index 0. It keeps its state from member to member, which matters
  // for solid archives.
  for (size_t i = 0; i < f.members.size(); ++i) {
    const RarMember& m = f.members[i];
    SCOPED_TRACE("extracting member " + std::to_string(i) + " " + clip_name(m.name).substr(0, 40));
    // A new reader per member carries nothing over from earlier extractions. For a late member of
    // a solid archive it has to rebuild the window and tables from the start by itself.
    archive::RarReader by_name;
    ASSERT_TRUE(archive::rar_open_file(&by_name, rar).ok());
    for (archive::RarReader* rd : {&walker, &by_name}) {
      SCOPED_TRACE(rd == &walker ? "in archive order" : "by name");
      // Declared inside the loop so that both readers start with a null buffer; otherwise the
      // nullptr check for a refused member could see the other reader's result.
      std::unique_ptr<uint8_t[]> buf;
      uint32_t size = 0;
      const platform::Status rc = rd == &walker
                                      ? archive::rar_extract_index(rd, static_cast<uint32_t>(i), &buf, &size)
                                      : archive::rar_extract_named(rd, clip_name(m.name), &buf, &size);
      switch (want[i]) {
        case Want::kBytes:
          EXPECT_TRUE(rc.ok());
          // A null buffer counts as zero bytes whatever size says. An empty member therefore
          // passes with a null buffer or with a zero-size one, while a member with data fails on
          // null.
          EXPECT_TRUE(same_bytes(m.data, buf.get(), buf ? size : 0));
          EXPECT_FALSE(rd->damaged);
          break;
        case Want::kRefused:
          // A refusal has to show in three places: the status, the flag on the reader, and no
          // buffer handed out.
          EXPECT_TRUE(rc.is(archive::kErrUnsupported));
          EXPECT_TRUE(rd->unsupported_version);
          EXPECT_EQ(buf, nullptr);
          break;
      }
    }
  }
}

void check_fixtures(const std::vector<Fixture>& rows) {
  for (const Fixture& f : rows) {
    SCOPED_TRACE(f.label);
    // A directory per row keeps one row's archive, log and unpacked files from being taken for
    // another's.
    testsupport::TempDir dir;
    std::vector<RarMemberStats> stats;
    const std::string rar = dir / "t.rar";
    testsupport::write_file(rar, testsupport::make_rar(f.members, f.options, &stats));
    // make_rar has filled stats by now. The test is needed because calling an empty std::function
    // throws.
    if (f.covers) f.covers(stats);
    check_with_unar(f, dir, rar);
    check_with_ours(f, rar, stats);
  }
}

// Taking the array by reference lets N be deduced, so the whole counter array is checked even if
// its size changes; a bare pointer would not compile.
template <size_t N>
bool all_used(const uint32_t (&counts)[N]) {
  for (uint32_t c : counts)
    if (c == 0) return false;
  return true;
}

TEST(RarRoundTrip, MemberKinds) {
  std::vector<Fixture> rows;
  {
    Fixture f;
    f.label = "stored member copied straight from the archive";
    f.members = {member("stored.rom", rar_lz_sample(3000, 1))};
    f.members[0].method = RarMethod::kStored;
    rows.push_back(f);
  }
  {
    Fixture f;
    f.label = "literal-only member: main table without matches, empty distance tables";
    f.members = {member("text.txt", rar_lz_sample(20000, 2))};
    f.members[0].literals_only = true;
    f.covers = [](const std::vector<RarMemberStats>& s) {
      // 20000 literals for 20000 bytes means that no byte came from a match.
      EXPECT_EQ(s[0].literals, 20000u);
    };
    rows.push_back(f);
  }
  {
    Fixture f;
    f.label = "LZ member with every symbol kind, length class, distance class and length bonus";
    // The size is needed for the farthest distance class, which starts at 983041: a match can
    // reach that far back inside the member only after that many bytes.
    f.members = {member("every.bin", rar_lz_sample(1150000, 3))};
    f.members[0].block_symbols = 60000;
    // These counts guard the row itself. If the sample or the encoder changed and some class were
    // no longer produced, the round trip would still pass while testing less than the label says.
    f.covers = [](const std::vector<RarMemberStats>& s) {
      EXPECT_TRUE(all_used(s[0].long_len));
      EXPECT_TRUE(all_used(s[0].dist_code));
      EXPECT_TRUE(all_used(s[0].short_dist));
      EXPECT_TRUE(all_used(s[0].recent));
      EXPECT_TRUE(all_used(s[0].rep_adjust));
      EXPECT_TRUE(all_used(s[0].long_adjust));
      EXPECT_GT(s[0].repeat_last, 0u);
      EXPECT_GT(s[0].switches, 0u);
    };
    rows.push_back(f);
  }
  {
    Fixture f;
    f.label = "LZ member with many absolute table sets";
    f.members = {member("abs.bin", rar_lz_sample(100000, 4))};
    f.members[0].block_symbols = 3000;
    f.covers = [](const std::vector<RarMemberStats>& s) {
      EXPECT_GE(s[0].sets_absolute, 5u);
      EXPECT_EQ(s[0].sets_delta, 0u);
    };
    rows.push_back(f);
  }
  {
    Fixture f;
    f.label = "LZ member with table sets sent as deltas (bit 14) to the set before";
    // Same sample and block size as the row above, so the two differ just in how the table sets
    // are sent.
    f.members = {member("delta.bin", rar_lz_sample(100000, 4))};
    f.members[0].block_symbols = 3000;
    f.members[0].delta_tables = true;
    f.covers = [](const std::vector<RarMemberStats>& s) { EXPECT_GE(s[0].sets_delta, 5u); };
    rows.push_back(f);
  }
  for (int channels = 1; channels <= 4; ++channels) {
    Fixture f;
    f.label = "audio member with " + std::to_string(channels) +
              " channels: predictor state and channel rotation across table sets";
    f.members = {member("wave.raw", rar_audio_sample(65536, channels, 5), channels)};
    f.members[0].block_symbols = 20001;  // sets change in mid-rotation
    f.members[0].delta_tables = true;
    // channels is captured by value because check_fixtures calls this after the loop has ended,
    // when a reference would dangle.
    f.covers = [channels](const std::vector<RarMemberStats>& s) {
      // Audio spends one symbol per byte, so 65536 bytes in blocks of 20001 make three full blocks
      // (60003) and a rest of 5533: four sets, the first absolute and three sent as deltas.
      EXPECT_GE(s[0].audio_sets[channels], 4u);
      EXPECT_GE(s[0].sets_delta, 3u);
    };
    rows.push_back(f);
  }
  {
    Fixture f;
    f.label = "one member switching LZ and audio blocks with changing channel counts";
    f.members = {member("mixed.bin",
                        concat({rar_lz_sample(20000, 6), rar_audio_sample(30001, 3, 7),
                                rar_lz_sample(10000, 8), rar_audio_sample(40000, 4, 9),
                                rar_audio_sample(9999, 1, 10), rar_audio_sample(7000, 2, 11)}))};
    // Pairs of byte count and channel count, with 0 for LZ. The counts must follow the concat
    // above and add up to its 117000 bytes. The three-channel part has 30001 bytes, so it stops
    // one byte into a rotation.
    f.members[0].segments = {{20000, 0}, {30001, 3}, {10000, 0}, {40000, 4}, {9999, 1}, {7000, 2}};
    f.members[0].delta_tables = true;
    f.covers = [](const std::vector<RarMemberStats>& s) {
      // Six segments have five boundaries, and this row sets no block size that would add more
      // switches.
      EXPECT_EQ(s[0].switches, 5u);
      EXPECT_GT(s[0].sets_delta, 0u);
    };
    rows.push_back(f);
  }
  check_fixtures(rows);
}

TEST(RarRoundTrip, MemberSizes) {
  // 2.5 MiB passes the 1 MiB window twice and needs flushes in mid-member.
  std::vector<Fixture> rows;
  for (uint32_t size : {0u, 2048u, 32768u, 307200u, 2621440u}) {
    Fixture f;
    f.label = "LZ member of " + std::to_string(size) + " bytes";
    f.members = {member("size.bin", rar_lz_sample(size, 20 + size))};
    rows.push_back(f);
  }
  check_fixtures(rows);
}

TEST(RarRoundTrip, SolidArchives) {
  // Five members: matches reach back into earlier members, audio and LZ
  // alternate, and a member's decoding depends on everything before it.
  auto chain = [] {
    std::vector<RarMember> m = {member("m1.bin", rar_lz_sample(30000, 12)),
                                member("m2.wav", rar_audio_sample(20000, 2, 13), 2),
                                member("m3.bin", Bytes()),
                                member("m4.wav", rar_audio_sample(12001, 3, 15), 3),
                                member("m5.bin", rar_lz_sample(5000, 16))};
    // m3 is filled in afterwards because it copies from m1. Its first 15000 bytes repeat the start
    // of m1, which lies 30000 + 20000 = 50000 bytes back, so matches can reach across the whole
    // audio member, well within the 1 MiB window.
    m[2].data = concat({Bytes(m[0].data.begin(), m[0].data.begin() + 15000), rar_lz_sample(10000, 14)});
    // m4 and m5 send deltas against the lengths left by the member before, and each changes
    // between LZ and audio there. A reader that reset its lengths at a member boundary would build
    // wrong tables.
    m[3].delta_tables = true;
    m[4].delta_tables = true;
    return m;
  };
  std::vector<Fixture> rows;
  {
    Fixture f;
    f.label = "solid LZ and audio members; each ends with its tables repeated after the last symbol";
    f.members = chain();
    f.options.solid = true;
    f.covers = [](const std::vector<RarMemberStats>& s) {
      // The last member is left out, as no member follows to need its tables. Writing i + 1 < size
      // also avoids unsigned wraparound on an empty list.
      for (size_t i = 0; i + 1 < s.size(); ++i) EXPECT_TRUE(s[i].trailing_set) << i;
    };
    rows.push_back(f);
  }
  {
    Fixture f;
    f.label = "solid members whose new tables open each continued member";
    f.members = chain();
    f.options.solid = true;
    f.options.solid_tables = RarSolidTables::kLeading;
    rows.push_back(f);
  }
  {
    Fixture f;
    f.label = "solid archive whose empty middle member carries the next member's only tables";
    f.members = {member("m1.bin", rar_lz_sample(30000, 17)), member("empty.bin", Bytes()),
                 member("m3.bin", rar_lz_sample(30000, 18))};
    f.options.solid = true;
    f.options.solid_tables = RarSolidTables::kTrailing;
    // The set sits after a member without data, which unar does read. If m1 ended with a set as
    // well, unar could no longer serve as the check for this row.
    f.covers = [](const std::vector<RarMemberStats>& s) {
      EXPECT_FALSE(s[0].trailing_set);
      EXPECT_TRUE(s[1].trailing_set);
    };
    rows.push_back(f);
  }
  {
    // unar reads no table set after the last symbol of a member that has
    // data, so only our reader checks this one.
    Fixture f;
    f.label = "solid members that start with the tables read after the previous member's end";
    f.members = chain();
    f.options.solid = true;
    f.options.solid_tables = RarSolidTables::kTrailing;
    f.oracle = Oracle::kNone;
    rows.push_back(f);
  }
  check_fixtures(rows);
}

TEST(RarRoundTrip, LengthsUnwrittenByAnAbsoluteSetCountAsZero) {
  // A short absolute set (one audio channel: 257 lengths; LZ: 374) clears the
  // previous lengths, so a later delta set that is longer adds its values to
  // zeros at the positions the short set did not write, not to what the set
  // before it left there.
  auto covers_delta_after_absolute = [](size_t member) {
    // The index is captured by value because the returned lambda outlives this call. The parameter
    // hides the helper function of the same name.
    return [member](const std::vector<RarMemberStats>& s) {
      EXPECT_GE(s[member].sets_delta, 1u);
    };
  };
  std::vector<Fixture> rows;
  {
    Fixture f;
    f.label = "solid: LZ, a one-channel audio member sent absolute, LZ sent as deltas";
    // The one-channel set writes lengths 0 to 256. The LZ delta set in c.bin covers 374, so its
    // values for positions 257 to 373 are added to zeros, not to what a.bin left there.
    f.members = {member("a.bin", rar_lz_sample(12000, 40)), member("b.wav", rar_audio_sample(6000, 1, 41), 1),
                 member("c.bin", rar_lz_sample(12000, 42))};
    // Only the third member asks for deltas. The second has to stay absolute, since that is the
    // set that clears the lengths.
    f.members[2].delta_tables = true;
    f.options.solid = true;
    f.options.solid_tables = RarSolidTables::kLeading;
    f.covers = covers_delta_after_absolute(2);
    rows.push_back(f);
  }
  {
    Fixture f;
    f.label = "solid: four-channel audio, an LZ member sent absolute, four-channel audio as deltas";
    // Here the gap is larger: four channels take 4 * 257 = 1028 lengths and the LZ set writes 374,
    // so positions 374 to 1027 must count as zero when c.wav adds its deltas.
    f.members = {member("a.wav", rar_audio_sample(8000, 4, 43), 4), member("b.bin", rar_lz_sample(12000, 44)),
                 member("c.wav", rar_audio_sample(8000, 4, 45), 4)};
    f.members[2].delta_tables = true;
    f.options.solid = true;
    f.options.solid_tables = RarSolidTables::kLeading;
    f.covers = covers_delta_after_absolute(2);
    rows.push_back(f);
  }
  {
    Fixture f;
    f.label = "one multimedia member: LZ, one-channel audio sent absolute, LZ as deltas";
    f.members = {member("mm.bin", concat({rar_lz_sample(12000, 46), rar_audio_sample(6000, 1, 47),
                                          rar_lz_sample(12000, 48)}))};
    // The third field forces an absolute set for that segment although delta_tables is on for the
    // member; without it the audio set would be a delta and nothing would be cleared.
    f.members[0].segments = {{12000, 0}, {6000, 1, true}, {12000, 0}};
    f.members[0].delta_tables = true;
    f.covers = covers_delta_after_absolute(0);
    rows.push_back(f);
  }
  {
    Fixture f;
    f.label = "one multimedia member: four-channel audio, LZ sent absolute, four-channel audio as deltas";
    f.members = {member("mm.wav", concat({rar_audio_sample(8000, 4, 49), rar_lz_sample(12000, 50),
                                          rar_audio_sample(8000, 4, 51)}))};
    f.members[0].segments = {{8000, 4}, {12000, 0, true}, {8000, 4}};
    f.members[0].delta_tables = true;
    f.covers = covers_delta_after_absolute(0);
    rows.push_back(f);
  }
  check_fixtures(rows);
}

TEST(RarRoundTrip, ReaderEdges) {
  std::vector<Fixture> rows;
  {
    Fixture f;
    f.label = "unpack version 29 is refused with the flag, even when stored";
    // Stored data needs no decompressor and unar still extracts this member, so the refusal must
    // come from the version field and not from unreadable data.
    f.members = {member("new.rom", rar_lz_sample(3000, 30))};
    f.members[0].method = RarMethod::kStored;
    f.members[0].unp_ver = 29;
    f.want = {Want::kRefused};
    rows.push_back(f);
  }
  {
    Fixture f;
    f.label = "member flagged encrypted is decoded from its stored bytes";
    f.members = {member("locked.bin", rar_lz_sample(3000, 31))};
    f.members[0].encrypted = true;
    // want stays empty, so our reader must return the exact bytes. unar is asked just for the
    // listing, as extraction would make it treat the plain data as encrypted.
    f.oracle = Oracle::kEncrypted;
    rows.push_back(f);
  }
  {
    Fixture f;
    // RAR 2.x on Unix writes an owner sub-block (type 0x77, kind 0x0101:
    // user and group name lengths in the head, the names as its data) after
    // each file header; it must not hide the members after it.
    f.label = "other block types and a Unix owner sub-block are stepped over by their size";
    f.members = {member("a.bin", rar_lz_sample(3000, 32)), member("b.bin", rar_lz_sample(3000, 33)),
                 member("c.bin", rar_lz_sample(3000, 34))};
    RarBlock other;
    other.before = 1;
    other.type = 0x76;
    // The 40 data bytes matter: a reader that skipped just the block's header would go on parsing
    // in the middle of them.
    other.data = Bytes(40, 0x41);
    RarBlock owner;
    owner.before = 2;
    owner.sub_type = 0x0101;
    // 4 and 5 are the lengths of "root" and "wheel", whose 9 bytes are the block's data. The
    // numbers and the names have to be changed together.
    testsupport::put_le16(&owner.head_extra, 4);
    testsupport::put_le16(&owner.head_extra, 5);
    owner.data = {'r', 'o', 'o', 't', 'w', 'h', 'e', 'e', 'l'};
    f.options.blocks = {other, owner};
    rows.push_back(f);
  }
  {
    Fixture f;
    const std::string long_name =
        std::string(120, 'a') + "\\" + std::string(120, 'b') + "\\" + std::string(60, 'c') + ".rom";
    f.label = "a stored name over 259 bytes is clipped and the walk goes on at the next block";
    // Clipping drops 47 of the 306 name bytes. after.bin is there to show that the next block is
    // found from the sizes in the header; stepping by the clipped length would land 47 bytes
    // short.
    f.members = {member(long_name, rar_lz_sample(3000, 35)), member("after.bin", rar_lz_sample(3000, 36))};
    f.members[0].method = RarMethod::kStored;
    rows.push_back(f);
  }
  check_fixtures(rows);
}

}  // namespace

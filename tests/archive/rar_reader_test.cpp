// The RAR reader against the real archives of the fixtures (every
// member listed in their MANIFEST.tsv, whose sizes and CRCs come from the
// archives' own headers and were checked with an independent extractor) and
// against small archives built here block by block, one per edge of the walk
// and of extraction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive/rar_reader.h"
#include "rar_writer.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

// --- archives built block by block ---

void append(Bytes* to, const Bytes& more) { to->insert(to->end(), more.begin(), more.end()); }

// Copies by range, not up to a terminator, so zero bytes inside the string survive; the case of a
// name with a zero byte depends on it.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The seven bytes that archive_head puts first. ListingWalk also cuts them to six, changes one and
// writes another marker over them.
const Bytes kMarker = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

// Builds the marker and a header of 13 bytes plus the comment. The size field takes in the
// comment, which is how the walk finds the first file block: an 18-byte comment gives 13 + 18 =
// 31.
Bytes archive_head(uint16_t flags = 0, const Bytes& comment = {}) {
  Bytes b = kMarker;
  testsupport::put_le16(&b, 0);
  b.push_back(0x73);
  testsupport::put_le16(&b, flags);
  testsupport::put_le16(&b, static_cast<uint32_t>(13 + comment.size()));
  testsupport::put_le16(&b, 0);
  testsupport::put_le32(&b, 0);
  append(&b, comment);
  return b;
}

// Describes one member; the defaults make a stored one of unpack version 20. The packed size
// always comes from data, while unp_size can be set apart from it, so that a test can make the two
// disagree.
struct FileSpec {
  std::string name;
  Bytes data;                    // packed bytes
  int64_t unp_size = -1;         // -1: the size of data
  uint8_t unp_ver = 20;
  uint8_t method = 0x30;
  uint16_t flags = 0x8000;
  Bytes after_name;              // e.g. a file comment, inside head_size
  // Not the checksum of the data. Tests that deliver such members expect success all the same, so
  // extraction must not turn a mismatch into a failure.
  uint32_t crc = 0x12345678;
};

// The fields have to be written in this order and width, since the reader finds them by offset.
// The fixed part is 32 bytes; with the name "a.rom" and one byte of data, head_size is 37 and the
// block is 38 bytes long.
Bytes file_block(const FileSpec& f) {
  Bytes b;
  testsupport::put_le16(&b, 0);
  b.push_back(0x74);
  testsupport::put_le16(&b, f.flags);
  testsupport::put_le16(&b, static_cast<uint32_t>(32 + f.name.size() + f.after_name.size()));
  testsupport::put_le32(&b, static_cast<uint32_t>(f.data.size()));
  // The choice is made in 64 bits, so that -1 stays distinct from the largest size the 32-bit
  // field can hold.
  testsupport::put_le32(&b, static_cast<uint32_t>(f.unp_size < 0 ? static_cast<int64_t>(f.data.size()) : f.unp_size));
  b.push_back(2);  // host
  testsupport::put_le32(&b, f.crc);
  testsupport::put_le32(&b, 0x50210000);
  b.push_back(f.unp_ver);
  b.push_back(f.method);
  testsupport::put_le16(&b, static_cast<uint32_t>(f.name.size()));
  testsupport::put_le32(&b, 0x20);
  append(&b, bytes_of(f.name));
  append(&b, f.after_name);
  append(&b, f.data);
  return b;
}

FileSpec stored(const std::string& name, const std::string& data) {
  FileSpec f;
  f.name = name;
  f.data = bytes_of(data);
  return f;
}

// A block of another type, with its data size at offset 7 like the old
// sub-blocks (head_size 11, flag 0x8000).
Bytes other_block(uint8_t type, const Bytes& data) {
  Bytes b;
  testsupport::put_le16(&b, 0);
  b.push_back(type);
  testsupport::put_le16(&b, 0x8000);
  // Seven bytes of common header and the four of the data size; the data itself is not counted, so
  // the walk has to add it to reach the next block.
  testsupport::put_le16(&b, 11);
  testsupport::put_le32(&b, static_cast<uint32_t>(data.size()));
  append(&b, data);
  return b;
}

// Seven bytes with no data after them. Just one listing case ends with this block; the other
// archives built here simply stop, which the walk has to accept as the end too.
const Bytes kEndBlock = {0x00, 0x00, 0x7B, 0x00, 0x40, 0x07, 0x00};

// Joins the blocks behind an archive header without an end block. The tests pass 0x0008 in
// arc_flags to make the archive solid.
Bytes archive_of(const std::vector<Bytes>& blocks, uint16_t arc_flags = 0) {
  Bytes a = archive_head(arc_flags);
  for (const Bytes& b : blocks) append(&a, b);
  return a;
}

// A compressed member under "flat" tables, where every main symbol's code is
// its own value in 9 bits and every distance code its value in 6 bits.
class FlatStream {
 public:
  // Writes the lengths for 298 + 48 + 28 = 374 symbols, each length as a 5-bit code. Codes of
  // equal length are numbered in symbol order, which is why a code equals its value. A stream
  // without this call can be decoded only after an earlier solid member has supplied the tables.
  FlatStream& tables() {
    put(0, 2);
    for (int i = 0; i < 19; ++i) put(5, 4);  // code-length code: 5 bits each
    for (int i = 0; i < 298; ++i) put(9, 5);
    for (int i = 0; i < 48; ++i) put(6, 5);
    for (int i = 0; i < 28; ++i) put(5, 5);
    return *this;
  }
  FlatStream& literals(const std::string& s) {
    // The unsigned type keeps bytes above 127 from becoming negative values, which would not be
    // the 9-bit code of the byte.
    for (unsigned char c : s) put(c, 9);
    return *this;
  }
  // A match of length 3 at a distance of 5..8 (distance codes 4 and 5, one
  // extra bit each).
  FlatStream& match3(uint32_t distance) {
    // Code 4 stands for distances 5 and 6, code 5 for 7 and 8, and the extra bit picks one of the
    // two. Distance 6 gives code 4 and bit 6 - 1 - 4 = 1; distance 7 gives code 5 and bit 7 - 1 -
    // 6 = 0. Other distances do not fit and are not checked.
    uint32_t code = distance <= 6 ? 4 : 5;
    put(270, 9);
    put(code, 6);
    put(distance - 1 - (code == 4 ? 4 : 6), 1);
    return *this;
  }
  Bytes bytes() const { return testsupport::bits_bytes(bits_); }

 private:
  void put(uint32_t v, int bits) { testsupport::bits_put(bits_, v, bits); }
  testsupport::BitWriter bits_;
};

// The listing of an archive file, through a reader opened for it.
std::vector<archive::RarEntry> list_file(const std::string& path) {
  archive::RarReader rd;
  std::vector<archive::RarEntry> list;
  // A file that cannot be opened gives an empty list, which the marker cases expect; a listing
  // that fails after a good open is a test failure.
  if (archive::rar_open_file(&rd, path).ok()) {
    EXPECT_TRUE(archive::rar_list(&rd, &list).ok());
  }
  return list;
}

// The unpacked size has to be given, as it cannot be told from the packed bytes. With `continues`
// the member goes on with the window and tables of those before it, so its stream may leave out
// tables().
FileSpec compressed(const std::string& name, const Bytes& packed, uint32_t unp_size,
                    bool continues) {
  FileSpec f;
  f.name = name;
  f.data = packed;
  f.unp_size = unp_size;
  f.method = 0x33;
  f.flags = static_cast<uint16_t>(0x8000 | (continues ? 0x0010 : 0));
  return f;
}

class RarReader : public ::testing::Test {
 protected:
  // Each call writes over the same t.rar, so a path must be used up before the next archive is
  // put.
  std::string put(const Bytes& bytes) {
    std::string path = dir_ / "t.rar";
    testsupport::write_file(path, bytes);
    return path;
  }

  std::vector<std::string> list_names(const std::string& path) {
    std::vector<std::string> names;
    for (const archive::RarEntry& e : list_file(path)) names.push_back(e.name);
    return names;
  }

  struct Extracted {
    int result = -1;  // 1: success, 0: a failure
    Bytes bytes;  // the delivered ones
    bool unsupported = false;
  };
  // Opens a new reader for each call, so no window or position carries over from one extraction to
  // the next; a solid archive is unpacked from its first member again.
  Extracted extract(const std::string& path, const std::string& member,
                    uint32_t max_size = UINT32_MAX) {
    // The buffer starts non-null and the size at 7, so that the checks after a failure show that
    // the reader cleared both, not that they were never set.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[1]);
    uint32_t size = 7;
    Extracted x;
    archive::RarReader rd;
    // A failed open leaves before those checks, as nothing has been asked to touch the buffer yet.
    if (!archive::rar_open_file(&rd, path).ok()) {
      x.result = 0;
      return x;
    }
    x.result = archive::rar_extract_named(&rd, member, &buf, &size, max_size).ok() ? 1 : 0;
    if (x.result == 0) {
      EXPECT_EQ(buf, nullptr);
      EXPECT_EQ(size, 0u);
    }
    // Success with a null buffer is allowed and counts as no bytes, as an empty member may have
    // none.
    if (x.result == 1 && buf) x.bytes.assign(buf.get(), buf.get() + size);
    x.unsupported = rd.unsupported_version;
    return x;
  }

  testsupport::TempDir dir_;
};

// --- the real archives ---

struct ManifestRow {
  std::string archive;
  std::string member;  // unescaped
  uint32_t unp_size = 0;
  uint32_t crc = 0;
  int unp_ver = 0;
  int method = 0;
  // "ok" for a member that must extract and "dir" for one the extraction test passes over;
  // anything else has to be "unsupported".
  std::string expect;
};

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The doubled backslash is tried before the hex form, so that an escaped backslash followed by
    // x41 stays the text \x41 and does not become the letter A. A lone backslash with neither form
    // after it is kept as it is.
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::strtoul(s.substr(i + 2, 2).c_str(), nullptr, 16));
      // Steps over the x and the two digits; the loop's own step takes the backslash. Thus \xe4
      // turns four characters into the one byte 0xE4.
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A file that cannot be read gives no rows and no error here; the callers notice through the
// counts they expect.
std::vector<ManifestRow> read_manifest(const std::string& path) {
  std::vector<ManifestRow> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) f.push_back(field);
    // Rows with fewer than nine fields, such as blank lines, are dropped, because f[8] is read
    // below.
    if (f.size() < 9) continue;
    ManifestRow r;
    r.archive = f[0];
    r.member = unescape(f[2]);
    r.unp_size = static_cast<uint32_t>(std::stoul(f[3]));
    // The checksum and the method are hexadecimal in the table, the size and the unpack version
    // decimal. A field that is no number throws and so fails the test.
    r.crc = static_cast<uint32_t>(std::stoul(f[4], nullptr, 16));
    r.unp_ver = std::stoi(f[5]);
    r.method = static_cast<int>(std::stoul(f[6], nullptr, 16));
    r.expect = f[8];
    rows.push_back(r);
  }
  return rows;
}

// The real archives ship with the tests (tests/fixtures/rar); a missing one
// is a broken checkout and fails, never skips.
std::string fixture_dir() { return testsupport::fixtures_dir() + "/rar/"; }

TEST(RarFixtures, EveryFileOfTheChecksumListIsPresent) {
  std::ifstream sums(fixture_dir() + "SHA256SUMS");
  ASSERT_TRUE(sums.good()) << "missing " << fixture_dir() << "SHA256SUMS";
  int files = 0;
  std::string hash, name;
  // The hash is read only to step over it: this test is about presence, not content.
  while (sums >> hash >> name) {
    ++files;
    EXPECT_TRUE(testsupport::file_exists(fixture_dir() + name)) << "missing fixture " << name;
  }
  // The fixed number catches a shortened list, which the loop alone would pass. It has to change
  // when a fixture is added.
  EXPECT_EQ(files, 14);
  EXPECT_TRUE(testsupport::file_exists(fixture_dir() + "MANIFEST.tsv"));
}

TEST_F(RarReader, FixtureListingsMatchTheManifest) {
  const std::string dir = fixture_dir();
  std::map<std::string, std::vector<ManifestRow>> by_archive;
  // Rows are grouped by archive but keep their order within it, since the listing is compared
  // position by position.
  for (const ManifestRow& r : read_manifest(dir + "MANIFEST.tsv")) by_archive[r.archive].push_back(r);
  ASSERT_EQ(by_archive.size(), 13u);
  for (const auto& [name, rows] : by_archive) {
    SCOPED_TRACE(name);
    const std::vector<archive::RarEntry> list = list_file(dir + name);
    // Stops the test on a mismatch, because the pointer below moves once per row and would
    // otherwise run past the list.
    ASSERT_EQ(list.size(), rows.size());
    const archive::RarEntry* e = list.data();
    for (const ManifestRow& r : rows) {
      EXPECT_EQ(e->name, r.member);
      // Names with a Unicode form store it after a zero byte, inside name_size.
      EXPECT_GE(e->name_size, r.member.size());
      EXPECT_EQ(e->unp_size, r.unp_size);
      EXPECT_EQ(e->file_crc, r.crc);
      EXPECT_EQ(e->unp_ver, r.unp_ver);
      EXPECT_EQ(e->method, r.method);
      ++e;
    }
  }
}

TEST_F(RarReader, EveryFixtureMemberExtractsAsTheManifestSays) {
  const std::string dir = fixture_dir();
  int ok = 0;
  int refused = 0;
  for (const ManifestRow& r : read_manifest(dir + "MANIFEST.tsv")) {
    if (r.expect == "dir") continue;
    SCOPED_TRACE(r.archive + " " + r.member);
    Extracted x = extract(dir + r.archive, r.member);
    if (r.expect == "ok") {
      ++ok;
      EXPECT_EQ(x.result, 1);
      EXPECT_EQ(x.bytes.size(), r.unp_size);
      EXPECT_EQ(testsupport::crc32_of(x.bytes), r.crc);
      EXPECT_FALSE(x.unsupported);
    } else {
      ++refused;
      // An unknown word in the table ends up here and fails, so a typing error cannot quietly
      // count as a refusal.
      EXPECT_EQ(r.expect, "unsupported");
      EXPECT_EQ(x.result, 0);
      EXPECT_TRUE(x.unsupported);
    }
  }
  // Lower bounds, so that a manifest that came out empty or mostly skipped cannot pass by testing
  // nothing.
  EXPECT_GE(ok, 100);
  EXPECT_GE(refused, 7);
}

// --- the walk ---

TEST_F(RarReader, ListingWalk) {
  Bytes head_only = archive_head();
  Bytes cut = archive_of({file_block(stored("a.rom", "A"))});
  Bytes partial = file_block(stored("b.rom", "B"));
  // The header of b.rom needs 32 + 5 = 37 bytes, so 20 end inside its fixed fields.
  partial.resize(20);
  append(&cut, partial);
  Bytes tiny_head = archive_of({file_block(stored("a.rom", "A"))});
  Bytes bad = file_block(stored("x.rom", "X"));
  // head_size lies at offsets 5 and 6, low byte first. The good block after this one must not be
  // listed: a size below 7 could not even step over the common header, so the walk ends there.
  bad[5] = 5;  // head_size 5
  bad[6] = 0;
  append(&tiny_head, bad);
  append(&tiny_head, file_block(stored("b.rom", "B")));
  Bytes old_marker = archive_of({file_block(stored("a.rom", "A"))});
  std::memcpy(old_marker.data(), "Zembra!", 7);
  Bytes no_marker = archive_of({file_block(stored("a.rom", "A"))});
  no_marker[3] = '?';
  Bytes commented = archive_head(0, bytes_of("an archive comment"));
  append(&commented, file_block(stored("a.rom", "A")));
  Bytes short_head = kMarker;
  // One byte short of the marker and the 13 bytes of the archive header.
  short_head.resize(7 + 12, 0);
  // The explicit length keeps the bytes after the zero, so the header says 5 while the listed name
  // is "ab".
  Bytes zero_name = archive_of({file_block(stored(std::string("ab\0cd", 5), "A"))});

  struct Case {
    const char* label;
    Bytes archive;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"two stored members and an end block",
       archive_of({file_block(stored("a.rom", "A")), file_block(stored("b.rom", "BB")), kEndBlock}),
       {"a.rom", "b.rom"}},
      {"a 0x77 sub-block after a file header is skipped with its data",
       archive_of({file_block(stored("a.rom", "A")), other_block(0x77, bytes_of("rootroot")),
                   file_block(stored("b.rom", "B"))}),
       {"a.rom", "b.rom"}},
      {"other block types are skipped with their data",
       archive_of({file_block(stored("a.rom", "A")), other_block(0x7A, Bytes(40, 0x74)),
                   file_block(stored("b.rom", "B"))}),
       {"a.rom", "b.rom"}},
      {"a header cut short by the end of the file ends the walk", cut, {"a.rom"}},
      {"a head_size below 7 ends the walk", tiny_head, {"a.rom"}},
      {"an archive comment inside the archive header is skipped", commented, {"a.rom"}},
      {"the second marker is recognised", old_marker, {"a.rom"}},
      {"neither marker: no archive", no_marker, {}},
      {"marker and header but no file header", head_only, {}},
      {"an archive header cut short", short_head, {}},
      {"fewer than 7 bytes", Bytes(kMarker.begin(), kMarker.begin() + 6), {}},
      {"a name ends at its first zero byte", zero_name, {"ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(list_names(put(c.archive)), c.names);
  }
  EXPECT_TRUE(list_names(dir_ / "absent.rar").empty());
}

TEST_F(RarReader, LongNamesAreClippedAndTheWalkGoesOn) {
  std::string long_name(300, 'n');
  long_name += ".rom";
  std::string path = put(archive_of(
      {file_block(stored(long_name, "first member")), file_block(stored("b.rom", "second"))}));
  const std::vector<archive::RarEntry> list = list_file(path);
  ASSERT_EQ(list.size(), 2u);
  // The name has 304 characters, of which 259 are kept. The header is still 32 + 304 = 336 bytes
  // long; a walk that reckoned with the kept part would look for the data 45 bytes too early.
  EXPECT_EQ(list[0].name_size, 259);
  EXPECT_EQ(list[0].name, long_name.substr(0, 259));
  EXPECT_EQ(list[1].name, "b.rom");
  // The clipped member's data starts after its whole header, not after the
  // part of the name that was kept.
  EXPECT_EQ(extract(path, long_name.substr(0, 259)).bytes, bytes_of("first member"));
  EXPECT_EQ(extract(path, "b.rom").bytes, bytes_of("second"));
}

// File headers of 7 bytes each, the smallest a header may be: the header
// fields past them overlap the headers that follow, so a few megabytes of
// such an archive claim hundreds of thousands of members.
Bytes tightly_packed_headers(size_t count) {
  Bytes a = archive_head();
  // The size field says 7, and the cap test needs the walk to advance by exactly that much:
  // whatever the overlapping fields seem to say about packed data must not be added.
  const Bytes header = {0x00, 0x00, 0x74, 0x00, 0x00, 0x07, 0x00};
  for (size_t i = 0; i < count; ++i) append(&a, header);
  // The last header lacks 32 - 7 = 25 bytes of its fixed fields; 40 zeros supply them.
  a.resize(a.size() + 40, 0);  // the last one's overlapping fields; then a head_size of 0 ends the walk
  return a;
}

TEST_F(RarReader, AListingPastTheMemberCapIsRefusedWhole) {
  // Exactly the cap must pass and one more must fail, which pins the limit from both sides.
  for (const size_t count : {archive::kRarMaxMembers, archive::kRarMaxMembers + 1}) {
    SCOPED_TRACE(count);
    const Bytes a = tightly_packed_headers(count);
    archive::RarReader rd;
    ASSERT_TRUE(archive::rar_open_memory(&rd, a.data(), a.size()).ok());
    // Starts with one entry: on success the size must equal the count, so the list is replaced and
    // not added to, and on refusal that one entry must still be there.
    std::vector<archive::RarEntry> list(1);
    const platform::Status listed = archive::rar_list(&rd, &list);
    if (count == archive::kRarMaxMembers) {
      EXPECT_TRUE(listed.ok());
      EXPECT_EQ(list.size(), count);
    } else {
      EXPECT_TRUE(listed.is(archive::kErrBudget));
      EXPECT_EQ(list.size(), 1u) << "the caller's list is untouched";
    }
  }
}

// --- extraction ---

TEST_F(RarReader, ExtractionCases) {
  FileSpec short_pack = stored("a.rom", "abc");
  short_pack.unp_size = 10;
  FileSpec long_pack = stored("a.rom", "abcdefgh");
  long_pack.unp_size = 5;
  FileSpec empty = stored("a.rom", "");
  FileSpec v29 = stored("a.rom", "data");
  v29.unp_ver = 29;
  FileSpec v12 = stored("a.rom", "data");
  v12.unp_ver = 12;
  FileSpec v13 = stored("a.rom", "data");
  v13.unp_ver = 13;
  FileSpec v15 = stored("a.rom", "data");
  v15.unp_ver = 15;
  // The same version is refused here but read when stored: the method decides as well as the
  // version.
  FileSpec v15_packed = compressed("a.rom", FlatStream().tables().literals("data").bytes(), 4, false);
  v15_packed.unp_ver = 15;
  FileSpec encrypted = stored("a.rom", "plain");
  encrypted.flags |= 0x0004;
  FileSpec commented = stored("a.rom", "after the comment");
  commented.after_name = bytes_of("a file comment");
  FileSpec first_v29 = stored("x.rom", "x");
  first_v29.unp_ver = 29;
  FileSpec big = stored("a.rom", "abc");
  // Declares 40000 bytes but holds three. Since a short stored member otherwise yields the smaller
  // size, its refusal shows that the limit of 33792 is held against the declared size, not against
  // what would be delivered.
  big.unp_size = 40000;

  struct Case {
    const char* label;
    Bytes archive;
    std::string wanted;
    int result;
    Bytes bytes;
    bool unsupported;
  };
  const Case cases[] = {
      {"stored, packed shorter than unpacked: min of the two", archive_of({file_block(short_pack)}),
       "a.rom", 1, bytes_of("abc"), false},
      {"stored, packed longer than unpacked", archive_of({file_block(long_pack)}), "a.rom", 1,
       bytes_of("abcde"), false},
      {"an empty member", archive_of({file_block(empty)}), "a.rom", 1, {}, false},
      {"stored with unpack version 29 is refused", archive_of({file_block(v29)}), "a.rom", 0, {},
       true},
      {"unpack version 12 is refused", archive_of({file_block(v12)}), "a.rom", 0, {}, true},
      {"stored with unpack version 13 is read", archive_of({file_block(v13)}), "a.rom", 1,
       bytes_of("data"), false},
      {"stored with unpack version 15 is read", archive_of({file_block(v15)}), "a.rom", 1,
       bytes_of("data"), false},
      {"compressed with unpack version 15 is refused", archive_of({file_block(v15_packed)}),
       "a.rom", 0, {}, true},
      {"compressed with unpack version 20 is decoded",
       archive_of({file_block(compressed("a.rom", FlatStream().tables().literals("data").bytes(), 4,
                                         false))}),
       "a.rom", 1, bytes_of("data"), false},
      {"an encrypted member is read as it is stored", archive_of({file_block(encrypted)}), "a.rom",
       1, bytes_of("plain"), false},
      {"data starts after a file comment in the header", archive_of({file_block(commented)}),
       "a.rom", 1, bytes_of("after the comment"), false},
      {"a member after a 0x77 sub-block is found",
       archive_of({file_block(stored("x.rom", "x")), other_block(0x77, bytes_of("rootroot")),
                   file_block(stored("a.rom", "a"))}),
       "a.rom", 1, bytes_of("a"), false},
      {"a name that is not there", archive_of({file_block(stored("x.rom", "x"))}), "a.rom", 0, {},
       false},
      {"not solid: a refused member before the wanted one is not processed",
       archive_of({file_block(first_v29), file_block(stored("a.rom", "a"))}), "a.rom", 1,
       bytes_of("a"), false},
      {"solid: every member before the wanted one is processed",
       archive_of({file_block(first_v29), file_block(stored("a.rom", "a"))}, 0x0008), "a.rom", 0,
       {}, true},
      {"a member larger than the caller's limit", archive_of({file_block(big)}), "a.rom", 0, {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The case with first_v29 appears twice with the same blocks and a different archive flag, so
    // the solid flag alone turns success into a refusal.
    Extracted x = extract(put(c.archive), c.wanted, 33792);
    EXPECT_EQ(x.result, c.result);
    EXPECT_EQ(x.bytes, c.bytes);
    EXPECT_EQ(x.unsupported, c.unsupported);
  }
}

// Slash, backslash and underscore count as one character, and only a to z are folded. The two
// names stored here are asked for in variants, with near misses to show that the whole name has to
// match.
TEST_F(RarReader, NamesMatchWithoutCaseAndSeparatorDifferences) {
  std::string path = put(archive_of({file_block(stored("Dir\\Sub/x_y.rom", "found")),
                                     file_block(stored("\xe4.rom", "umlaut"))}));
  struct Case {
    const char* wanted;
    bool found;
    const char* label;
  };
  const Case cases[] = {
      {"Dir\\Sub/x_y.rom", true, "the stored name itself"},
      {"DIR/SUB\\X/Y.ROM", true, "case and every separator swapped"},
      {"dir_sub_x_y.rom", true, "underscores for separators"},
      {"Dir\\Sub/x_y.ro", false, "a shorter name"},
      {"Dir\\Sub/x_y.rom ", false, "a longer name"},
      {"Dir\\Sub-x_y.rom", false, "a dash is no separator"},
      {"\xc4.rom", false, "letters beyond a..z keep their case"},
      {"\xe4.ROM", true, "but a..z around them are folded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(extract(path, c.wanted).result, c.found ? 1 : 0);
  }
}

TEST_F(RarReader, SolidMembersAreUnpackedInOrderUpToTheWantedOne) {
  // The third member copies "one" from the first through the window, with
  // the tables the first member read; the second member only passes through.
  std::string path = put(archive_of(
      {file_block(compressed("1.rom", FlatStream().tables().literals("one").bytes(), 3, false)),
       file_block(compressed("2.rom", FlatStream().literals("two").bytes(), 3, true)),
       file_block(compressed("3.rom", FlatStream().match3(6).literals("!").bytes(), 4, true))},
      0x0008));
  // By now the window holds "onetwo", so a distance of 6 lands on its first letter; three bytes
  // copied from there and one literal make "one!".
  EXPECT_EQ(extract(path, "3.rom").bytes, bytes_of("one!"));
  // This member has no tables of its own either, so the right bytes show that 1.rom was decoded
  // first although it was not asked for.
  EXPECT_EQ(extract(path, "2.rom").bytes, bytes_of("two"));
  EXPECT_EQ(extract(path, "1.rom").bytes, bytes_of("one"));
}

// --- one reader, members in archive order ---

// Every member of `bytes` through one reader, in archive order, then the
// first again (which starts the walk over).
std::vector<Bytes> walk_members(archive::RarReader* rd, size_t count) {
  std::vector<Bytes> out;
  // Runs one step past the count, and that last step asks for index 0: four members are read as 0,
  // 1, 2, 3, 0.
  for (uint32_t i = 0; i <= count; ++i) {
    uint32_t index = i < count ? i : 0;
    std::unique_ptr<uint8_t[]> buf;
    uint32_t size = 0;
    EXPECT_TRUE(archive::rar_extract_index(rd, index, &buf, &size).ok()) << "member " << index;
    // An empty member may leave the buffer null, and then the range is empty whatever the size
    // says.
    out.emplace_back(buf.get(), buf.get() + (buf ? size : 0));
  }
  return out;
}

// The members change method on purpose: compressed, audio, compressed, stored. One reader has to
// carry its window across these changes, from a file as well as from memory.
TEST_F(RarReader, OneReaderDeliversSolidMembersInOrderAndStartsOverForAnEarlierOne) {
  std::vector<testsupport::RarMember> m(4);
  m[0].name = "a.rom";
  m[0].data = testsupport::rar_lz_sample(20000, 60);
  m[1].name = "b.wav";
  m[1].data = testsupport::rar_audio_sample(9000, 3, 61);
  m[1].audio_channels = 3;
  m[2].name = "c.rom";
  // The copied bytes begin 20000 + 9000 = 29000 bytes back, with the audio member in between, so
  // they come out right only if audio output goes into the window too.
  m[2].data = Bytes(m[0].data.begin(), m[0].data.begin() + 8000);  // found only through the window
  m[3].name = "d.rom";
  m[3].data = testsupport::rar_lz_sample(5000, 62);
  m[3].method = testsupport::RarMethod::kStored;
  testsupport::RarArchiveOptions o;
  o.solid = true;
  const Bytes rar = testsupport::make_rar(m, o);
  std::vector<Bytes> want;
  for (const auto& x : m) want.push_back(x.data);
  // The fifth result is the first member again, matching the extra step of walk_members.
  want.push_back(m[0].data);

  archive::RarReader from_file;
  ASSERT_TRUE(archive::rar_open_file(&from_file, put(rar)).ok());
  EXPECT_EQ(walk_members(&from_file, m.size()), want);
  archive::RarReader from_memory;
  ASSERT_TRUE(archive::rar_open_memory(&from_memory, rar.data(), rar.size()).ok());
  EXPECT_EQ(walk_members(&from_memory, m.size()), want);
  // A listing between extractions does not move the walk.
  std::unique_ptr<uint8_t[]> buf;
  uint32_t size = 0;
  // Leaves the reader just after b.rom. c.rom is then taken after a listing and needs the window
  // built so far, so its bytes would show a listing that disturbed it.
  ASSERT_TRUE(archive::rar_extract_index(&from_memory, 1, &buf, &size).ok());
  std::vector<archive::RarEntry> list;
  ASSERT_TRUE(archive::rar_list(&from_memory, &list).ok());
  EXPECT_EQ(list.size(), 4u);
  ASSERT_TRUE(archive::rar_extract_index(&from_memory, 2, &buf, &size).ok());
  EXPECT_EQ(Bytes(buf.get(), buf.get() + size), m[2].data);
  EXPECT_FALSE(from_memory.damaged);
}

TEST_F(RarReader, AFailureGivesItsReason) {
  FileSpec v29 = stored("x.rom", "x");
  v29.unp_ver = 29;
  FileSpec big = stored("a.rom", "abc");
  big.unp_size = 40000;
  // The stream has codes for three bytes of the ten declared. The matching case expects success
  // with the damaged flag set, so a caller who cares about whole data must look at the flag and
  // not at the status alone.
  FileSpec cut = compressed("a.rom", FlatStream().tables().literals("abc").bytes(), 10, false);
  struct Case {
    const char* label;
    Bytes archive;
    uint32_t index;
    int error;  // 0: success
    bool unsupported;
    bool damaged;
  };
  const Case cases[] = {
      {"no marker", bytes_of("not an archive at all"), 0, archive::kErrNotArchive, false, false},
      {"past the last member", archive_of({file_block(stored("a.rom", "a"))}), 1, archive::kErrNotFound, false,
       false},
      {"larger than the limit", archive_of({file_block(big)}), 0, archive::kErrTooLarge, false, false},
      {"solid: a refused member before the wanted one",
       archive_of({file_block(v29), file_block(stored("a.rom", "a"))}, 0x0008), 1, archive::kErrUnsupported, true,
       false},
      {"packed data that ends before the member", archive_of({file_block(cut)}), 0, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    archive::RarReader rd;
    std::unique_ptr<uint8_t[]> buf;
    uint32_t size = 0;
    platform::Status rc = archive::rar_open_memory(&rd, c.archive.data(), c.archive.size());
    // Extraction is tried only after a good open, so in the case without a marker the code
    // compared below comes from opening.
    if (rc.ok()) rc = archive::rar_extract_index(&rd, c.index, &buf, &size, 33792);
    EXPECT_EQ(rc.code(), c.error);
    EXPECT_EQ(rd.unsupported_version, c.unsupported);
    EXPECT_EQ(rd.damaged, c.damaged);
  }
  archive::RarReader missing;
  // A file that is not there gives kErrRead, which keeps it apart from one that is there but is no
  // archive.
  EXPECT_EQ(archive::rar_open_file(&missing, dir_ / "absent.rar").code(), archive::kErrRead);
}

}  // namespace

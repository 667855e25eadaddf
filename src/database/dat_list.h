// The lists collectors keep of known images: a MAME software list
// (softwarelist/software/part/dataarea/rom) or a Logiqx datafile
// (datafile/header, datafile/game or machine, rom), told apart by the root
// element and read with expat. Every rom becomes one row; a list that cannot
// be used gives one error with its line and reason, and no rows.
//
// Format notes: a list is outside input. Entities are decoded, but the
// parser never reads anything but the list itself (no external DTD, no
// external entity), and entity expansion is bounded; a list past
// kDatMaxBytes or kDatMaxRoms is refused. Sizes are decimal or "0x" hex. A
// "nodump" rom may have no CRC (nobody has its bytes); any other rom needs
// a size and a CRC. A MAME rom without a name that carries a loadflag is the
// next piece of the rom before it, not an image, and gives no row. A rom
// listed again under the same software or game name is kept once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace database {

// Files larger than this are refused before they are read; a list of a
// hundred thousand entries takes about a third of it.
constexpr uint64_t kDatMaxBytes = 64u << 20;
// Bounds the memory a list's rows take, whatever the file packs into its
// bytes.
constexpr size_t kDatMaxRoms = 250000;

enum class DatFormat : uint8_t { kSoftwareList, kDatafile };
enum class DatStatus : uint8_t { kGood, kBadDump, kNoDump };

struct DatRow {
  std::string software;  // software or game name
  std::string rom;       // the rom's file name
  uint64_t size = 0;
  uint32_t crc = 0;
  bool has_crc = false;  // false only for a nodump rom without one
  bool has_sha1 = false;
  bool has_md5 = false;
  std::array<uint8_t, 20> sha1{};
  std::array<uint8_t, 16> md5{};
  DatStatus status = DatStatus::kGood;
  std::string cloneof;  // empty: not a clone
  std::string description;
  std::string year;
  std::string publisher;  // the software list's publisher, the datafile's manufacturer
  unsigned long line = 0;  // of the rom element
};

struct DatList {
  DatFormat format = DatFormat::kSoftwareList;
  std::string name;         // the softwarelist's name, the header's name
  std::string description;  // the softwarelist's description, the header's
  std::vector<DatRow> rows;  // in the list's order
  size_t duplicates = 0;     // roms listed again, left out
  unsigned long first_duplicate_line = 0;
};

struct DatError {
  unsigned long line = 0;  // 0: the list as a whole (too large, unreadable)
  std::string reason;
};

// Reads a list fed piece by piece (the pieces may split it anywhere). After
// a false from feed the list is unusable and finish says why. `list` and
// `error` stay untouched unless finish returns false (`error`) or true
// (`list`).
class DatReader {
 public:
  DatReader();
  ~DatReader();
  DatReader(const DatReader&) = delete;
  DatReader& operator=(const DatReader&) = delete;

  // The list's size in bytes when it is known beforehand: room for as many
  // rows as it can hold is set aside at once, so the rows are not moved as
  // they grow (room never filled is never touched: no resident memory).
  void expect_size(uint64_t bytes);
  [[nodiscard]] bool feed(const char* data, size_t size);
  [[nodiscard]] bool finish(DatList* list, DatError* error);

  struct State;  // the parser and what it has read; known only to the reader

 private:
  std::unique_ptr<State> state_;
};

// A whole list in memory.
[[nodiscard]] bool read_dat_text(std::string_view text, DatList* list, DatError* error);
// The same read by up to `pieces` parsers at once, each on its own piece of
// the text, where the list can be cut safely; `split` says whether it was.
// Whether split or not, the result is exactly the one parser's.
[[nodiscard]] bool read_dat_text_split(std::string_view text, unsigned pieces, DatList* list, DatError* error,
                                       bool* split);
// A list file, read through the platform layer in pieces; a file past
// kDatMaxBytes is refused before its first byte is read. A large list is
// read by several parsers at once on the cores no other work holds.
[[nodiscard]] bool read_dat_file(const std::string& path, DatList* list, DatError* error);

// The one line for a list that cannot be used, naming the file, the line
// and the reason.
std::string dat_error_line(const std::string& file, const DatError& error);
// The one line for the roms listed more than once; empty when none was.
std::string dat_duplicates_line(const std::string& file, const DatList& list);

}  // namespace database

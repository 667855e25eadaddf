// The image inside a ZIP, RAR, 7z or GZ archive: one handler for every kind,
// over a small reader per format. What the formats really do differently is
// written down in one table in archive_members.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "archive/archive_status.h"
#include "scan/walk_context.h"

namespace scan {

enum class ArchiveFormat { kZip, kRar, kGz, kSevenZip };

// One member as the archive's directory describes it.
struct ArchiveMember {
  std::string name;
  uint32_t size = 0;  // unpacked, as listed
  uint32_t crc = 0;   // as listed; 0 when the archive gives none
};

// What MemberReader::open gives when it fails, each for what the handler
// tells the user. The first two are the archive readers' own numbers;
// passing over has one of its own, far from theirs.
constexpr int kErrNotThisKind = archive::kErrNotArchive;  // "%s is not a ... file"
constexpr int kErrUnreadable = archive::kErrRead;         // "Error reading %s ... skipping"
constexpr int kErrPassOver = -100;                        // nothing to say

// A format's reader, owned by its handler for one archive. A failing call
// leaves its error on the reader; report_error prints it and forgets it.
class MemberReader {
 public:
  virtual ~MemberReader() = default;
  [[nodiscard]] virtual platform::Status open(const char* name) = 0;
  // Back to the first member for the second pass; false when that fails.
  [[nodiscard]] virtual bool restart() = 0;
  // The next member in archive order; false at the end or at damage.
  [[nodiscard]] virtual bool next_member(ArchiveMember* out) = 0;
  // Unpacks the member next_member gave last into `buffer`, which has room
  // for its listed size and no more; *delivered is the count the archive
  // produced, which may differ from the listed size.
  [[nodiscard]] virtual bool extract(const ArchiveMember& member, uint8_t* buffer,
                                     uint32_t* delivered) = 0;
  // Where that member was unpacked ahead, off the main thread: true, with
  // *ok and *delivered as extract would give them and *bytes_crc the CRC-32
  // of the bytes, which then never reach the image buffer (the first pass
  // wants only the check and the CRC). False where it was not.
  [[nodiscard]] virtual bool unpacked_ahead(bool* /*ok*/, uint32_t* /*delivered*/, uint32_t* /*bytes_crc*/) {
    return false;
  }
  // True when damage ended the walk, so members after it were never seen.
  [[nodiscard]] virtual bool damaged() const = 0;
  virtual void report_error(core::MessageLog& log, const char* archive_name) = 0;
  // Closes the archive (again is harmless); a reader also closes it when it
  // goes, so every return of the handler leaves the archive closed.
  virtual void close() = 0;
};

// The two passes over one archive: count the images, look for a program,
// identify every image in list and scan runs; refuse what a rename must not
// touch; in rename and move runs take the one image.
void handle_archive_members(const WalkContext& ctx, ArchiveFormat format, MemberReader* reader,
                            const char* name);

void handle_zip_archive(const WalkContext& ctx, const char* name);
void handle_rar_archive(const WalkContext& ctx, const char* name);
void handle_gz_archive(const WalkContext& ctx, const char* name);
void handle_7z_archive(const WalkContext& ctx, const char* name);

// Whether the first pass of this run unpacks the member (in list and scan
// runs): what a read ahead may unpack early, off the main thread. Reads only
// the run's settings and the table's CRCs, so any thread may ask.
bool first_pass_unpacks(const WalkContext& ctx, ArchiveFormat format, const ArchiveMember& member);

// Why an archive with several images or a program file is left alone.
void report_refused_archive(core::MessageLog& log, const core::Settings& settings, int image_count, const char* name, bool has_exe);
// The error log that a format's reader errors go to (Trov_ZIP, Trov_RAR).
const char* archive_error_log(ArchiveFormat format);

}  // namespace scan

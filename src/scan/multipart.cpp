// Joining of images stored as several parts.
//
// Format notes: two naming schemes exist. Numbered parts step the last
// character of the name (game.1, game.2, ...); lettered parts begin with S
// and F and step the letter before ".078" (SFGAMEA.078, SFGAMEB.078, ...).
// The step is a plain character increment, so after 9 comes ':'. A part
// whose length modulo 1024 is exactly 512 starts with a 512-byte header that
// is dropped; of every part only whole 1024-byte blocks are used.
#include "scan/multipart.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/ext_match.h"
#include "core/image_buffer.h"
#include "core/message_log.h"
#include "core/output_files.h"
#include "journal/journal.h"
#include "platform/platform.h"
#include "scan/identify.h"

namespace scan {
namespace {

enum class PartKind { kNone, kNumbered, kLettered };

constexpr uint64_t kPartHeader = 512;
constexpr uint64_t kPartBlock = 1024;
// The joined size must stay a 32-bit count with the buffer's headroom on top.
constexpr uint64_t kJoinLimit = 0xFFFFFFFFull - core::kImageBufferHeadroom;

PartKind part_kind(const char* name) {
  const bool lettered = std::strstr(name, "A.078") || std::strstr(name, "a.078");
  if (lettered) {
    const bool sf = (name[0] == 'S' || name[0] == 's') && (name[1] == 'F' || name[1] == 'f');
    return sf ? PartKind::kLettered : PartKind::kNone;
  }
  return std::strstr(name, ".1") ? PartKind::kNumbered : PartKind::kNone;
}

void part_step(std::string* work, PartKind kind) {
  // Lettered names hold "A.078", so the letter five from the end exists.
  const size_t at = kind == PartKind::kNumbered ? work->size() - 1 : work->size() - 5;
  (*work)[at] = static_cast<char>((*work)[at] + 1);
}

std::string part_output_name(const char* name, PartKind kind) {
  std::string stem(core::name_stem(name));
  if (kind == PartKind::kLettered && !stem.empty()) stem.pop_back();  // the part letter goes too
  return stem + ".smd";
}

// Reads the usable blocks of one open part behind the bytes joined so far.
// False when they would not fit (the join then ends with what it has).
[[nodiscard]] bool part_append(core::ImageBuffer* buffer, std::FILE* f, uint64_t length, uint32_t* size) {
  if (length <= kPartHeader) return true;
  const uint64_t rem = length % kPartBlock;
  const uint64_t add = length - rem;
  if (static_cast<uint64_t>(*size) + add > kJoinLimit) return false;
  const uint32_t grown = static_cast<uint32_t>(*size + add);
  if (!buffer->grow_keep(grown)) return false;
  // A part whose header cannot be skipped reads as zeros, like one that
  // shrank since its length was taken.
  const bool skipped =
      rem != kPartHeader || std::fseek(f, static_cast<long>(kPartHeader), SEEK_CUR) == 0;
  uint8_t* at = buffer->data() + *size;
  const size_t got = skipped ? std::fread(at, 1, static_cast<size_t>(add), f) : 0;
  if (got < add) std::memset(at + got, 0, static_cast<size_t>(add) - got);
  *size = grown;
  return true;
}

}  // namespace

uint32_t join_multipart(core::ImageBuffer* buffer, journal::Journal& journal, const char* name, uint32_t size) {
  const PartKind kind = part_kind(name);
  if (kind == PartKind::kNone || !buffer->present()) return size;
  std::string work = name;
  const uint32_t first_size = size;
  bool found = false;
  for (;;) {
    part_step(&work, kind);
    std::FILE* f = platform::open_file(work, "rb");
    if (!f) break;
    if (!found) core::log_message(*journal.log, "Scanning Multipart file %s\n", core::shown_name(work).c_str());
    found = true;
    platform::DirEntry facts;
    const uint64_t length = platform::stat_path(work, &facts).ok() ? facts.size : 0;
    // Straight to standard output, past quiet and the message log: the line
    // belongs to the join's console output, which runs have always shown.
    // A length past what %d can show is far too large to join anyway.
    std::printf("len: %d\n", static_cast<int>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length));
    const bool fitted = part_append(buffer, f, length, &size);
    std::fclose(f);
    if (!fitted) break;
  }
  if (!found) return first_size;

  // An existing file of that name is the user's, not ours to replace: the
  // joined image is written only when the name is free.
  const std::string out_name = part_output_name(name, kind);
  const uint32_t intent = journal::note_join(journal, out_name, buffer->data(), size);
  if (journal::previewing(journal)) return size;  // said by the journal, written by the run
  platform::Status made = platform::Status::from_code(platform::kErrAlreadyExists);
  if (std::FILE* out = platform::open_file(out_name, "wbx")) {
    platform::Status rc = platform::write_stream(out, buffer->data(), size);
    const platform::Status closed = platform::close_stream(out, false);
    if (rc.ok()) rc = closed;
    // A cut-short join is no image: the file made here goes again.
    if (!rc.ok()) {
      core::report_write_failure(*journal.log, out_name, rc);
      (void)platform::remove_file(out_name);
    }
    made = rc;
  }
  journal::note_outcome(journal, intent, made);
  return size;
}

}  // namespace scan

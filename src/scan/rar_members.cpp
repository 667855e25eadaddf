// The RAR reader behind the archive member handler: one RarReader per
// archive, opened once; the listing is read once and walked by both passes,
// and a member is extracted by its place in the listing. Members come in
// archive order, so the reader walks forward and a solid archive is decoded
// once per pass. A member that needs a newer unpack version is named on the
// console; one that delivers another size than listed goes to the RAR error
// log.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/rar_reader.h"
#include "core/message_log.h"
#include "core/output_files.h"
#include "scan/archive_members.h"
#include "scan/identify.h"

namespace scan {
namespace {

enum class RarError { kNone, kUnsupportedVersion, kShortMember };

// One line "message name" to the RAR error log and to the console; nothing
// at all when the log cannot be opened.
void rarm_log_error(core::MessageLog& log, const char* message, const char* name) {
  core::OutputFile errors;
  if (!core::output_open_append(log, archive_error_log(ArchiveFormat::kRar), &errors)) return;
  core::output_put(&errors, std::string(message) + " " + name + "\n");
  core::log_message(log, "%s %s\n", message, core::shown_name(name).c_str());
  (void)core::output_close(&errors);
}

class RarMemberReader final : public MemberReader {
 public:
  ~RarMemberReader() override { close(); }

  platform::Status open(const char* name) override {
    if (!archive::rar_open_file(&rd_, name).ok() || !archive::rar_list(&rd_, &list_).ok() || list_.empty()) {
      return platform::Status::from_code(kErrNotThisKind);
    }
    return restart() ? platform::Status() : platform::Status::from_code(kErrNotThisKind);
  }
  bool restart() override {
    next_index_ = 0;
    return !list_.empty();
  }
  bool next_member(ArchiveMember* out) override {
    if (next_index_ >= list_.size()) return false;
    const archive::RarEntry& e = list_[next_index_];
    out->name = e.name;
    out->size = e.unp_size;
    out->crc = e.file_crc;
    index_ = next_index_++;
    return true;
  }
  bool extract(const ArchiveMember& member, uint8_t* buffer, uint32_t* delivered) override {
    *delivered = 0;
    rd_.unsupported_version = false;
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t got = 0;
    // The member next_member gave last, by its place: its header is the
    // listed one, so it never asks for more than the buffer holds.
    if (!archive::rar_extract_index(&rd_, index_, &bytes, &got, member.size).ok()) {
      if (rd_.unsupported_version) {
        error_ = RarError::kUnsupportedVersion;
        failed_member_ = member.name;
      }
      return false;
    }
    std::memcpy(buffer, bytes.get(), got < member.size ? got : member.size);
    if (got != member.size) error_ = RarError::kShortMember;
    *delivered = got;
    return true;
  }
  // The listing has no damage state: a walk that ends early gives what it read.
  bool damaged() const override { return false; }
  void report_error(core::MessageLog& log, const char* archive_name) override {
    const RarError e = error_;
    error_ = RarError::kNone;
    if (e == RarError::kUnsupportedVersion) {
      core::log_message(log, "Cannot process RAR3 format for %s\n", core::shown_name(failed_member_).c_str());
    } else if (e == RarError::kShortMember) {
      rarm_log_error(log, "unrar: error unpacking", archive_name);
    }
  }
  void close() override {
    list_.clear();
    next_index_ = 0;
    archive::rar_close(&rd_);
  }

 private:
  archive::RarReader rd_;
  std::vector<archive::RarEntry> list_;
  uint32_t next_index_ = 0;  // place in list_ of the member next_member gives next
  uint32_t index_ = 0;  // of the member next_member gave last
  RarError error_ = RarError::kNone;
  std::string failed_member_;
};

}  // namespace

void handle_rar_archive(const WalkContext& ctx, const char* name) {
  RarMemberReader reader;
  handle_archive_members(ctx, ArchiveFormat::kRar, &reader, name);
}

}  // namespace scan

// The 7z reader behind the archive member handler. libarchive reads a 7z
// forward only, so the walk takes each member as it comes: in list and scan
// runs a member is unpacked right after it is listed and a solid block is
// decoded once; the second pass of a rename starts again from a fresh open.
// A 7z's stored CRCs are checked while a member is unpacked but never
// handed out, so every image is identified from its bytes. Reader errors are
// explained on the console (unless quiet); there is no error log for them.
#include <string>

#include "archive/sevenz_reader.h"
#include "core/message_log.h"
#include "core/options.h"
#include "scan/archive_members.h"

namespace scan {
namespace {

const char* szm_explanation(platform::Status e) {
  switch (e.code()) {
    case archive::kErrRead:
      return "Your filesystem seems to be corrupt, please check it";
    case archive::kErrEncrypted:
      return "The 7z file is password-protected, please recompress it without a password";
    case archive::kErrUnsupported:
      return "The format of this 7z file is not supported, please recompress it";
    case archive::kErrBudget:
      return "The 7z file claims more than any collection holds, please check it";
    default:
      return "The 7z file seems to be corrupt, please check it";
  }
}

class SevenZipMemberReader final : public MemberReader {
 public:
  explicit SevenZipMemberReader(bool quiet) : quiet_(quiet) {}
  ~SevenZipMemberReader() override { close(); }

  platform::Status open(const char* name) override {
    name_ = name;
    if (const platform::Status opened = archive::sevenzip_open_file(&rd_, name); !opened.ok()) {
      // Without the signature there is nothing to explain; a 7z whose
      // member list cannot be believed is one that cannot be read.
      if (opened.is(archive::kErrNotArchive)) return platform::Status::from_code(kErrNotThisKind);
      error_ = opened;
      return platform::Status::from_code(kErrUnreadable);
    }
    // The member list is read with the first member: damage there (a cut
    // archive, a broken or password-protected header) means the archive
    // cannot be read at all.
    pending_ = archive::sevenzip_next_member(&rd_, &first_);
    if (!pending_ && rd_.damaged) {
      take_error();
      return platform::Status::from_code(kErrUnreadable);
    }
    return platform::Status();
  }
  // libarchive reads forward only: the second pass opens the archive again.
  bool restart() override {
    close();
    return open(name_.c_str()).ok();
  }
  bool next_member(ArchiveMember* out) override {
    archive::SevenZipMember m;
    if (pending_) {
      m = first_;
      pending_ = false;
    } else if (!archive::sevenzip_next_member(&rd_, &m)) {
      take_error();
      return false;
    }
    out->name = m.name;
    // A size past 32 bits is turned down by the identifier all the same.
    out->size = m.size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(m.size);
    out->crc = 0;
    return true;
  }
  bool extract(const ArchiveMember& member, uint8_t* buffer, uint32_t* delivered) override {
    if (archive::sevenzip_read_member(&rd_, buffer, member.size, delivered).ok()) return true;
    take_error();
    return false;
  }
  bool damaged() const override { return damaged_; }
  void report_error(core::MessageLog& log, const char* archive_name) override {
    const platform::Status e = error_;
    error_ = platform::Status();
    if (e.ok() || quiet_) return;
    core::log_message(log, "Error in 7z file %s\n%s\n", core::shown_name(archive_name).c_str(), szm_explanation(e));
  }
  void close() override {
    archive::sevenzip_close(&rd_);
    pending_ = false;
  }

 private:
  void take_error() {
    if (!rd_.error.ok()) error_ = rd_.error;
    damaged_ = damaged_ || rd_.damaged;
  }

  archive::SevenZipReader rd_;
  std::string name_;
  archive::SevenZipMember first_;  // read at open, with the member list
  bool pending_ = false;           // first_ not given out yet
  platform::Status error_;
  bool damaged_ = false;
  bool quiet_;
};

}  // namespace

void handle_7z_archive(const WalkContext& ctx, const char* name) {
  SevenZipMemberReader reader(ctx.settings.logging.quiet);
  handle_archive_members(ctx, ArchiveFormat::kSevenZip, &reader, name);
}

}  // namespace scan

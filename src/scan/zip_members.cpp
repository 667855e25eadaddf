// The ZIP reader behind the archive member handler. The second pass walks
// the directory again from the archive the first pass opened. Reader errors are
// explained on the console (unless quiet) and their reasons appended to the
// ZIP error log.
#include "scan/zip_members.h"

#include <memory>
#include <utility>

#include "archive/zip_reader.h"
#include "core/deflate_codec.h"
#include "core/message_log.h"
#include "core/options.h"
#include "core/output_files.h"
#include "scan/archive_members.h"

namespace scan {
namespace {

// Holds one open archive for both passes: next_member makes an entry current, extract and
// unpacked_ahead work on that entry, and restart goes back to the front. Only a pointer to the
// read-ahead is kept, so it has to outlive the reader.
class ZipMemberReader final : public MemberReader {
 public:
  explicit ZipMemberReader(bool quiet, const ZipReadAhead* ahead = nullptr) : quiet_(quiet), ahead_(ahead) {}
  ~ZipMemberReader() override { close(); }

  platform::Status open(const char* name) override {
    auto opened = ahead_ ? archive::zip_open_memory(ahead_->bytes, ahead_->size, name, &error_)
                         : archive::zip_open(name, &error_);
    zip_ = std::move(opened.value);
    place_ = -1;
    // Whatever went wrong, the caller gets the one code kErrNotThisKind; the reason itself waits
    // in error_ for report_error.
    return opened.ok() ? platform::Status() : platform::Status::from_code(kErrNotThisKind);
  }
  bool restart() override {
    if (!zip_) return false;
    zip_->rewind();
    entry_ = nullptr;
    // Back before the first member, so that places in the second pass count from 0 again and still
    // match ahead_->member.
    place_ = -1;
    return true;
  }
  bool next_member(ArchiveMember* out) override {
    entry_ = zip_ ? archive::zip_next_entry(zip_.get()) : nullptr;
    if (!entry_) {
      // A null entry can be the end of the directory or a failure, so what the archive recorded is
      // taken in both cases.
      if (zip_) take_error();
      return false;
    }
    ++place_;
    out->name = entry_->name;
    out->size = entry_->uncompressed_size;
    out->crc = entry_->crc;
    return true;
  }
  bool extract(const ArchiveMember&, uint8_t* buffer, uint32_t* delivered) override {
    *delivered = 0;
    if (!zip_ || !entry_) return false;
    if (!archive::zip_read_member(zip_.get(), *entry_, buffer).ok()) {
      take_error();
      return false;
    }
    *delivered = entry_->uncompressed_size;
    return true;
  }
  bool unpacked_ahead(bool* ok, uint32_t* delivered, uint32_t* bytes_crc) override {
    // False means this is not the member unpacked ahead. A failed unpacking still returns true,
    // with *ok false. With ahead_->member 2, places 0 and 1 return false.
    if (!zip_ || !entry_ || !ahead_ || place_ != ahead_->member) return false;
    // Unpacked from the same bytes: the result extract would give, already had.
    *ok = ahead_->rc.ok();
    *delivered = *ok ? entry_->uncompressed_size : 0;
    *bytes_crc = ahead_->crc;
    if (!*ok) error_ = ahead_->error;
    return true;
  }
  bool damaged() const override { return damaged_; }
  void report_error(core::MessageLog& log, const char* archive_name) override {
    const archive::ZipError e = error_;
    // Cleared before anything is written, so that one error is reported once: a second call finds
    // no reason and returns.
    error_ = archive::ZipError{};
    if (!e.reason) return;
    if (!quiet_) {
      core::log_message(log, "Error in zipfile %s\n%s\n", core::shown_name(archive_name).c_str(), e.explanation);
    }
    core::OutputFile f;
    if (core::output_open_append(log, archive_error_log(ArchiveFormat::kZip), &f)) {
      core::output_put(&f, std::string("Error in zipfile ") + archive_name + ": " + e.reason + "\n");
      (void)core::output_close(&f);
    }
  }
  void close() override {
    zip_.reset();
    entry_ = nullptr;
  }

 private:
  // Moves the error out of the archive so that the next call does not take it again; damaged_
  // stays set once it is. zip_ must not be null.
  void take_error() {
    error_ = zip_->error;
    zip_->error = archive::ZipError{};
    damaged_ = damaged_ || zip_->damaged;
  }

  bool quiet_;
  const ZipReadAhead* ahead_;
  std::unique_ptr<archive::ZipArchive> zip_;
  const archive::ZipEntry* entry_ = nullptr;  // the member next_member gave last
  int place_ = -1;                            // its place in the directory
  archive::ZipError error_;
  bool damaged_ = false;
};

}  // namespace

void handle_zip_archive(const WalkContext& ctx, const char* name) {
  ZipMemberReader reader(ctx.settings.logging.quiet);
  handle_archive_members(ctx, ArchiveFormat::kZip, &reader, name);
}

void handle_zip_archive_read(const WalkContext& ctx, const char* name, const ZipReadAhead& ahead) {
  ZipMemberReader reader(ctx.settings.logging.quiet, &ahead);
  handle_archive_members(ctx, ArchiveFormat::kZip, &reader, name);
}

void zip_read_ahead(ZipReadAhead* ahead, uint8_t* out, const WalkContext& ctx) {
  ahead->member = -1;
  const auto opened = archive::zip_open_memory(ahead->bytes, ahead->size, "", nullptr);
  archive::ZipArchive* zip = opened.value.get();
  if (!zip) return;
  ArchiveMember m;
  int place = 0;
  // The place is counted in the loop header, so members passed over count too: if the first two
  // are not wanted, the third is recorded as 2, as next_member numbers it.
  for (const archive::ZipEntry* e; (e = archive::zip_next_entry(zip)) != nullptr; ++place) {
    m.name = e->name;
    m.size = e->uncompressed_size;
    m.crc = e->crc;
    if (!first_pass_unpacks(ctx, ArchiveFormat::kZip, m)) continue;
    ahead->member = place;
    ahead->rc = archive::zip_read_member(zip, *e, out);
    // Copied now because the archive, and the error in it, go when this function returns.
    ahead->error = zip->error;
    if (ahead->rc.ok()) ahead->crc = core::crc32_bytes(out, e->uncompressed_size);
    break;
  }
}

}  // namespace scan

// The GZ reader behind the archive member handler: the gzip signature and
// trailer are read by hand and the one member is the trailer's length and
// CRC; the stream is unpacked with zlib's inflate in gzip mode over a file
// opened through the platform layer, so no path ever reaches zlib.
#include "scan/gz_members.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/byte_order.h"
#include "core/deflate_codec.h"
#include "platform/platform.h"
#include "scan/archive_members.h"

namespace scan {
namespace {

constexpr uint32_t kGzChunk = 32768;
// Larger streams are no cartridge image and are passed over silently.
constexpr uint32_t kGzMaxLength = 32768;
// The smallest gzip file: a 10-byte header and the 8-byte trailer.
constexpr long kGzMinFile = 18;
constexpr int kGzWindowBits = 16 + MAX_WBITS;
constexpr uint8_t kGzMagic0 = 0x1F;
constexpr uint8_t kGzMagic1 = 0x8B;
// Files up to this size are unpacked whole where they can be; see gz_unpack_whole.
constexpr long kGzWholeFile = 0x10000;
constexpr uint8_t kGzFlagHeaderCrc = 0x02;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Makes at least `want` (1 or 2) input bytes available, keeping the ones
// still unread; false when the file ends first.
bool gz_fill(std::FILE* f, uint8_t* in, z_stream* zs, uInt want) {
  if (zs->avail_in >= want) return true;
  uInt kept = zs->avail_in;
  if (kept > 0) std::memmove(in, zs->next_in, kept);
  const size_t got = std::fread(in + kept, 1, kGzChunk - kept, f);
  zs->next_in = in;
  zs->avail_in = kept + static_cast<uInt>(got);
  return zs->avail_in >= want;
}

class GzMemberReader final : public MemberReader {
 public:
  ~GzMemberReader() override { close(); }

  platform::Status open(const char* name) override {
    file_.reset(platform::open_file(name, "rb"));
    if (!file_) return platform::Status::from_code(kErrPassOver);
    uint8_t head[2];
    if (std::fread(head, 1, sizeof head, file_.get()) != sizeof head || head[0] != kGzMagic0 ||
        head[1] != kGzMagic1) {
      return platform::Status::from_code(kErrNotThisKind);
    }
    // A gzip file too short to hold its trailer is cut short, not another kind.
    uint8_t tail[8];
    if (std::fseek(file_.get(), 0, SEEK_END) != 0 || (length_ = std::ftell(file_.get())) < kGzMinFile ||
        std::fseek(file_.get(), -8, SEEK_END) != 0 ||
        std::fread(tail, 1, sizeof tail, file_.get()) != sizeof tail) {
      return platform::Status::from_code(kErrUnreadable);
    }
    member_.crc = core::load_le32(tail);
    member_.size = core::load_le32(tail + 4);
    if (member_.size > kGzMaxLength) return platform::Status::from_code(kErrPassOver);
    left_ = 1;
    return platform::Status();
  }
  bool restart() override {
    left_ = 1;
    return file_ != nullptr;
  }
  bool next_member(ArchiveMember* out) override {
    if (left_ == 0) return false;
    --left_;
    *out = member_;
    return true;
  }
  bool extract(const ArchiveMember& member, uint8_t* buffer, uint32_t* delivered) override {
    *delivered = 0;
    if (!file_ || std::fseek(file_.get(), 0, SEEK_SET) != 0) return false;
    if (gz_unpack_whole(member.size, buffer, delivered)) return *delivered > 0;
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0) return false;
    return gz_unpack_stream(file_.get(), buffer, member.size, delivered).ok();
  }
  bool damaged() const override { return false; }
  // Every GZ failure is "Error reading ..." alone.
  void report_error(core::MessageLog&, const char*) override {}
  void close() override { file_.reset(); }

 private:
  // The quick way for the common file, one good member: read whole and
  // unpacked at once. False for everything else (a larger file, a member
  // that is damaged, cut short or larger than its trailer says, another
  // member after it), which the stream reader then handles as it always has,
  // so results are the same either way.
  bool gz_unpack_whole(uint32_t size, uint8_t* out, uint32_t* delivered) {
    if (length_ > kGzWholeFile) return false;
    const size_t n = static_cast<size_t>(length_);
    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[n]);
    if (!in || std::fread(in.get(), 1, n, file_.get()) != n) return false;
    // A header checksum is checked by zlib alone: such a file goes that way.
    if (in[3] & kGzFlagHeaderCrc) return false;
    size_t used = 0;
    size_t produced = 0;
    if (!core::gunzip_member(in.get(), n, out, size, &used, &produced)) return false;
    if (n - used >= 2 && in[used] == kGzMagic0 && in[used + 1] == kGzMagic1) return false;
    *delivered = static_cast<uint32_t>(produced);
    return true;
  }

  std::unique_ptr<std::FILE, FileCloser> file_;
  long length_ = 0;
  ArchiveMember member_;
  int left_ = 0;
};

}  // namespace

platform::Status gz_unpack_stream(std::FILE* f, uint8_t* out, uint32_t size, uint32_t* delivered) {
  *delivered = 0;
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, kGzWindowBits) != Z_OK) return platform::Status::from_code(archive::kErrNoMemory);
  uint8_t in[kGzChunk];
  zs.next_out = out;
  zs.avail_out = size;
  bool damaged = false;
  bool in_member = true;
  while (zs.avail_out > 0) {
    if (!gz_fill(f, in, &zs, 1)) {
      damaged = in_member;  // the data ends inside a member: cut short
      break;
    }
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      in_member = false;
      // Another member may follow (files joined with cat), but only where
      // its signature stands; anything else after a member is ignored.
      if (!gz_fill(f, in, &zs, 2) || zs.next_in[0] != kGzMagic0 || zs.next_in[1] != kGzMagic1) break;
      if (inflateReset(&zs) != Z_OK) {
        damaged = true;
        break;
      }
      in_member = true;
    } else if (rc != Z_OK) {
      damaged = true;
      break;
    }
  }
  *delivered = size - zs.avail_out;
  inflateEnd(&zs);
  if (damaged || *delivered == 0) return platform::Status::from_code(archive::kErrDamaged);
  return platform::Status();
}

void handle_gz_archive(const WalkContext& ctx, const char* name) {
  GzMemberReader reader;
  handle_archive_members(ctx, ArchiveFormat::kGz, &reader, name);
}

}  // namespace scan

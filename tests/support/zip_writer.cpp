/*
 * Builds ZIP archives in memory, along with raw deflate and gzip streams made by zlib. For each
 * member, build_zip appends a local header and packed bytes to one buffer while collecting the
 * matching directory record in a second. The second buffer is then appended to the first, followed
 * by the end record. Values the caller sets replace the derived ones in the headers, but do not
 * change how the other bytes are laid out.
 */
#include "zip_writer.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

void put_bytes(Bytes* out, const Bytes& b) { out->insert(out->end(), b.begin(), b.end()); }

void put_text(Bytes* out, const std::string& s) { out->insert(out->end(), s.begin(), s.end()); }

// The sign and size of window_bits pick the wrapper zlib puts around the data: negative gives bare
// deflate, 16 added to the window size gives a gzip header and trailer.
Bytes deflate_with(const Bytes& data, int window_bits) {
  z_stream zs;
  // Zeroed allocator fields make zlib use its default allocation functions.
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // Output is sized for the worst case up front, because deflate is called just once with Z_FINISH
  // and must reach Z_STREAM_END in that call.
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
  zs.next_in = const_cast<Bytes::value_type*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // Runs before the result check so that zlib's state is released on the throwing path too.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

Bytes deflate_raw(const Bytes& data) { return deflate_with(data, -MAX_WBITS); }

Bytes gzip_of(const Bytes& data) { return deflate_with(data, 16 + MAX_WBITS); }

Bytes build_zip(const ZipLayout& layout) {
  Bytes out;
  Bytes dir;
  for (const ZipMember& m : layout.members) {
    const Bytes packed = m.payload ? *m.payload : (m.method == 8 ? deflate_raw(m.data) : m.data);
    // The checksum and uncompressed size come from data even when payload is set, while the
    // compressed size follows the bytes really written.
    const uint32_t crc = m.crc ? *m.crc : crc32_of(m.data);
    const uint32_t csize = m.compressed_size ? *m.compressed_size : static_cast<uint32_t>(packed.size());
    const uint32_t usize = m.uncompressed_size ? *m.uncompressed_size : static_cast<uint32_t>(m.data.size());
    // Must be read before this member's header is appended. After a first member named "a" with 5
    // stored bytes, the next offset is 30 + 1 + 5 = 36.
    const uint32_t offset = static_cast<uint32_t>(out.size());

    put_le32(&out, 0x04034B50);
    out.push_back(m.version_needed);
    out.push_back(m.system_needed);
    put_le16(&out, 0);  // flags
    put_le16(&out, m.method);
    put_le16(&out, 0x6000);  // 12:00
    // The year counts from 1980: (40 << 9) | (1 << 5) | 1 = 0x5021.
    put_le16(&out, 0x5021);  // 2020-01-01
    put_le32(&out, crc);
    put_le32(&out, csize);
    put_le32(&out, usize);
    put_le16(&out, static_cast<uint32_t>(m.name.size()));
    put_le16(&out, 0);
    put_text(&out, m.name);
    put_bytes(&out, packed);

    put_le32(&dir, 0x02014B50);
    dir.push_back(20);
    dir.push_back(3);  // made on Unix
    dir.push_back(m.version_needed);
    dir.push_back(m.system_needed);
    put_le16(&dir, 0);
    put_le16(&dir, m.method);
    put_le16(&dir, 0x6000);
    put_le16(&dir, 0x5021);
    put_le32(&dir, crc);
    put_le32(&dir, csize);
    put_le32(&dir, usize);
    // An override changes only the declared length; the whole name is still written below.
    put_le16(&dir, m.dir_name_length ? *m.dir_name_length : static_cast<uint32_t>(m.name.size()));
    put_le16(&dir, m.dir_extra_length ? *m.dir_extra_length : static_cast<uint32_t>(m.dir_extra.size()));
    put_le16(&dir, static_cast<uint32_t>(m.dir_comment.size()));
    put_le16(&dir, m.disk_start);
    put_le16(&dir, 0);
    put_le32(&dir, 0);
    put_le32(&dir, m.local_header_offset ? *m.local_header_offset : offset);
    put_text(&dir, m.name);
    put_bytes(&dir, m.dir_extra);
    put_bytes(&dir, m.dir_comment);
  }
  // Taken before the directory is appended, so it marks where the directory starts.
  const uint32_t dir_offset = static_cast<uint32_t>(out.size());
  put_bytes(&out, dir);
  const uint16_t count = static_cast<uint16_t>(layout.members.size());
  put_le32(&out, 0x06054B50);
  put_le16(&out, layout.disk_number.value_or(0));
  put_le16(&out, layout.directory_disk.value_or(0));
  put_le16(&out, layout.disk_entries.value_or(count));
  put_le16(&out, layout.total_entries.value_or(count));
  put_le32(&out, layout.directory_size.value_or(static_cast<uint32_t>(dir.size())));
  put_le32(&out, layout.directory_offset.value_or(dir_offset));
  put_le16(&out, layout.comment_length.value_or(static_cast<uint16_t>(layout.comment.size())));
  put_bytes(&out, layout.comment);
  return out;
}

Bytes zip_of(const std::string& name, const Bytes& data, uint16_t method) {
  ZipLayout layout;
  ZipMember m;
  m.name = name;
  m.data = data;
  m.method = method;
  layout.members.push_back(m);
  return build_zip(layout);
}

}  // namespace testsupport

// The libarchive side of the 7z reader (see sevenz_libarchive_internal.h).
#include "archive/sevenz_libarchive_internal.h"

#include <archive.h>
#include <archive_entry.h>

#include <new>

namespace sevenz_la {
namespace {

// libarchive hands a single client pointer to both callbacks, so the caller's data and its two
// functions travel together.
struct Callbacks {
  void* data;
  ReadFn read;
  SeekFn seek;
};

// A count of 0 tells libarchive the input has ended; a negative result of any value becomes
// ARCHIVE_FATAL.
la_ssize_t la_read_cb(struct archive*, void* data, const void** out) {
  auto* c = static_cast<Callbacks*>(data);
  const int64_t got = c->read(c->data, out);
  return got < 0 ? ARCHIVE_FATAL : static_cast<la_ssize_t>(got);
}

la_int64_t la_seek_cb(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* c = static_cast<Callbacks*>(data);
  const int64_t to = c->seek(c->data, offset, whence);
  return to < 0 ? ARCHIVE_FATAL : to;
}

// Retry, failed and fatal codes all collapse into kFailed.
Status la_status(int rc) {
  if (rc == ARCHIVE_OK) return kOk;
  if (rc == ARCHIVE_EOF) return kEof;
  if (rc == ARCHIVE_WARN) return kWarn;
  return kFailed;
}

}  // namespace

struct Handle {
  struct archive* a = nullptr;
  // libarchive keeps the address of this member, so a Handle must not be copied or moved while its
  // archive is open.
  Callbacks callbacks{};
};

Handle* la_open(void* data, ReadFn read, SeekFn seek) {
  auto* h = new (std::nothrow) Handle;
  if (!h) return nullptr;
  h->callbacks = Callbacks{data, read, seek};
  h->a = archive_read_new();
  // The callbacks must be in place before archive_read_open1, which already reads through them.
  if (!h->a || archive_read_support_format_7zip(h->a) != ARCHIVE_OK ||
      archive_read_set_read_callback(h->a, la_read_cb) != ARCHIVE_OK ||
      archive_read_set_seek_callback(h->a, la_seek_cb) != ARCHIVE_OK ||
      archive_read_set_callback_data(h->a, &h->callbacks) != ARCHIVE_OK || archive_read_open1(h->a) != ARCHIVE_OK) {
    la_free(h);
    return nullptr;
  }
  return h;
}

void la_free(Handle* h) {
  if (!h) return;
  // Freed before the Handle, since the archive still points at the callbacks inside it.
  if (h->a) archive_read_free(h->a);
  delete h;
}

Status la_next(Handle* h, EntryFacts* out) {
  struct archive_entry* e = nullptr;
  const Status st = la_status(archive_read_next_header(h->a, &e));
  // A warning still yields a usable entry; at the end or on failure *out stays untouched.
  if (st != kOk && st != kWarn) return st;
  // The text belongs to the entry, which the next header call reuses, and may be null.
  out->name = archive_entry_pathname_utf8(e);
  out->is_file = archive_entry_filetype(e) == AE_IFREG;
  out->size_set = archive_entry_size_is_set(e) != 0;
  out->size = out->size_set ? archive_entry_size(e) : 0;
  out->encrypted = archive_entry_is_data_encrypted(e) != 0;
  return st;
}

// The block is libarchive's own memory, valid only until the next read on this handle.
Status la_read_block(Handle* h, const void** block, size_t* size, int64_t* offset) {
  la_int64_t at = 0;
  const Status st = la_status(archive_read_data_block(h->a, block, size, &at));
  *offset = at;
  return st;
}

const char* la_error_text(Handle* h) {
  const char* text = h && h->a ? archive_error_string(h->a) : nullptr;
  return text ? text : "";
}

}  // namespace sevenz_la

// Internal to src/archive: the few libarchive calls the 7z reader makes.
// They sit in a file of their own, in a namespace of their own, because
// libarchive's `struct archive` takes the name of our `archive` namespace in
// the global scope, so no file may see both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sevenz_la {

enum Status { kOk, kEof, kWarn, kFailed };

struct Handle;  // libarchive's archive handle

// The bytes come from the caller: `read` hands over the next piece (its
// length, 0 at the end, -1 on failure); `seek` gives the new position or -1.
using ReadFn = int64_t (*)(void* data, const void** out);
using SeekFn = int64_t (*)(void* data, int64_t offset, int whence);

// A reader with only the 7z format enabled and no filters; null when the
// bytes do not start as a 7z archive (or nothing could be allocated).
Handle* la_open(void* data, ReadFn read, SeekFn seek);
void la_free(Handle* h);

struct EntryFacts {
  const char* name = nullptr;  // UTF-8; valid until the next la_next
  bool is_file = false;
  bool size_set = false;
  int64_t size = 0;
  bool encrypted = false;
};
[[nodiscard]] Status la_next(Handle* h, EntryFacts* out);
// The next piece of the current member's data at `offset` within it.
[[nodiscard]] Status la_read_block(Handle* h, const void** block, size_t* size, int64_t* offset);
// libarchive's own fixed text for the last failure, never null.
const char* la_error_text(Handle* h);

}  // namespace sevenz_la

// The errors the archive readers give, as platform::Status codes. They are
// negative so they never meet the platform's own numbers, which are
// positive; every reader (ZIP, RAR, 7z) names its failures from this one
// list, so a caller reads them the same way whichever format it opened.
#pragma once

#include "platform/status.h"

namespace archive {

using platform::Result;
using platform::Status;

constexpr int kErrNotArchive = -1;   // no marker or signature of the format at its start
constexpr int kErrRead = -2;         // the file cannot be opened or read
constexpr int kErrDamaged = -3;      // a header, a stream or a stored CRC does not check out
constexpr int kErrUnsupported = -4;  // a method, version or coder the reader does not have
constexpr int kErrEncrypted = -5;    // a password-protected header or member
constexpr int kErrTooLarge = -6;     // the member is larger than the caller's room for it
constexpr int kErrBudget = -7;       // the archive claims more than any collection holds
constexpr int kErrNoMemory = -8;     // a buffer the archive needs cannot be allocated
constexpr int kErrNotFound = -9;     // the walk ended before the wanted member

constexpr Status archive_error(int code) { return Status::from_code(code); }

}  // namespace archive

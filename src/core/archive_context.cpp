// Placeholder until this module is built.
#include "core/archive_context.h"

namespace core {
namespace {
struct ArchiveContext { bool from_archive = false; const char* ext = ""; };
ArchiveContext g_ctx;
}  // namespace
bool from_archive() { return g_ctx.from_archive; }
void set_from_archive(bool on) { g_ctx.from_archive = on; }
const char* archive_extension() { return g_ctx.ext; }
// Only the pointer is kept, so the text must outlive its use here.
void set_archive_extension(const char* ext) { g_ctx.ext = ext; }
// The extension goes back to an empty string, not null.
void reset_archive_context() { g_ctx = ArchiveContext{}; }
}  // namespace core

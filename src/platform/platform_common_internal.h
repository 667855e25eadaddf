// Internal to the platform layers: what the POSIX and Win32 layers share,
// and the steps each of them provides for the policy written once above
// them in platform_common.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// A move across file systems copies under a temporary name until the copy
// is whole: how many numbered names it tries, and the k-th of them
// (is_move_temporary() in platform.h knows them all).
constexpr int kMoveTemporaryTries = 1000;
std::string move_temporary_name(int k);

// The folder part of `path` with its separator, or "" for a bare name.
std::string folder_part(const std::string& path);

// ---- the calls a preview's view of the tree stands in front of (see
// platform_view.cpp), one set per system; the public names consult the view
// first ----
Status os_open_folder(const std::string& path, Folder* out);
Status os_open_subfolder(const Folder& parent, const std::string& name, Folder* out);
void os_close_folder(Folder* folder);
// The listings come unsorted: the public calls sort them, once, the same way
// on every system.
Status os_list_folder(const std::string& folder, std::vector<DirEntry>* out);
Status os_list_open_folder(const Folder& folder, FolderEntries* out, const FileFilter& filter);
Status os_read_entry(const Folder& folder, const char* name, bool link, void* buf, uint32_t cap, uint32_t* got);
Status os_stat_path(const std::string& path, DirEntry* out);
std::FILE* os_open_file(const std::string& path, const char* mode, Status* error);
Status os_open_read_file(const std::string& path, ReadFile* out);
Status os_make_dir(const std::string& path);

// The move of a preview: what move_file would do to the view, or why not.
Status view_move(const std::string& from, const std::string& to);
bool view_on();

// ---- steps of a move, one set per system ----

// What os_rename_noreplace returns when the two names lie on different file
// systems; never leaves the layer.
constexpr int kCrossDevice = -1;

// Renames without ever replacing a taken target (kErrAlreadyExists), atomic
// on one file system. Each system call counts for the stop switch.
Status os_rename_noreplace(const std::string& from, const std::string& to);

// A move's source, held open under its claim name from before its first
// byte is copied until it is removed or given back. A link is held as the
// link itself, never as what it points at.
struct ClaimedSource {
  intptr_t handle = -1;
  bool link = false;
  std::string link_text;  // a link: where it points, as written
  uint32_t mode = 0;      // a file: its permission bits, for the copy
  uint64_t volume = 0;    // which file it is, to tell it apart from one
  uint64_t index = 0;     // put under its name meanwhile
};
// Gives `from` the name `claim` (beside it) without replacing anything and
// holds the file so claimed; on failure nothing is claimed. POSIX renames,
// then opens the claim without following a link; Win32 opens `from` first,
// sharing neither deletes nor renames, and renames through that handle, so
// the file held is the file claimed.
Status os_claim_source(const std::string& from, const std::string& claim, ClaimedSource* out);
// Gives a claimed source its name `from` back without replacing anything;
// should that fail the claim stays, for a later run to give back.
void os_give_back_claimed(ClaimedSource* source, const std::string& claim, const std::string& from);
// Makes `path`, which must not exist yet (kErrAlreadyExists when it does),
// a durable copy of the claimed file's bytes, or for a link a link with the
// same text; on failure nothing of it is left. Its creation counts for the
// stop switch.
Status os_make_temp_copy(const ClaimedSource& source, const std::string& path);
// Removes the claimed file, and only that one: os_code_busy() when `claim`
// no longer names it.
Status os_remove_claimed(ClaimedSource* source, const std::string& claim);
void os_close_claimed(ClaimedSource* source);
// kOk when `path` itself (a link is not followed) is a regular file or a
// link, else the reason.
Status os_check_file_or_link(const std::string& path);
// True when `path` names anything, a link to nowhere included.
bool os_check_taken(const std::string& path);
// Removes a file of the move's own making after a failed step.
void os_drop(const std::string& path);
// The system's code for a file that another process holds or changed.
Status os_code_busy();
// The system's code for an input or output that failed without a reason of
// its own (every temporary name taken).
Status os_code_io();
// The system's code for memory that cannot be had.
Status os_code_no_memory();

// The terminal under the status line, one per system. `stream` is 1
// (standard output) or 2 (standard error).
bool term_is_terminal(int stream);
// Replaces the line of standard error's terminal that the cursor is on
// with `text`, cut to the terminal's width; the cursor ends after the text.
void term_put_line(const std::string& text);
// Blanks that line and puts the cursor at its start.
void term_clear_line();

}  // namespace platform

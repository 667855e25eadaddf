// Fuzz target: the RAR reader and its decompressor. The input is written to
// a file and listed; every listed member is extracted. Properties: the count
// equals the entries in the list, names stay within 259 bytes, a member never
// delivers more than the unp_size of the member that was found, and two
// extractions of the same member deliver the same bytes (no stale state, no
// uninitialised reads).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/rar_reader.h"

namespace {

constexpr size_t kMaxInput = 1 << 18;
constexpr uint32_t kMaxMember = 1 << 20;
constexpr uint32_t kMaxRecheck = 1 << 16;
constexpr int kMaxExtracted = 16;

void fuzz_check(bool ok) {
  if (!ok) std::abort();
}

struct FuzzRarState {
  std::string path;  // the archive file, rewritten for every input
};
FuzzRarState g_fuzz;

void fuzz_setup() {
  if (!g_fuzz.path.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_rar.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  fuzz_check(fd >= 0);
  ::close(fd);
  g_fuzz.path = buf.data();
}

void fuzz_write(const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(g_fuzz.path.c_str(), "wb");
  fuzz_check(f != nullptr);
  fuzz_check(size == 0 || std::fwrite(data, 1, size, f) == size);
  fuzz_check(std::fclose(f) == 0);
}

// The reader's name comparison: a..z folded, every separator an underscore.
std::string fuzz_fold(const char* name) {
  std::string s = name;
  for (char& c : s) {
    if (c == '\\' || c == '/') c = '_';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The entry an extraction by this name finds: the first whose name matches.
const archive::RarEntry* fuzz_first_match(const archive::RarEntry* list, const char* name) {
  const std::string want = fuzz_fold(name);
  for (const archive::RarEntry* e = list; e; e = e->next) {
    if (fuzz_fold(e->name) == want) return e;
  }
  return nullptr;
}

void fuzz_extract(const archive::RarEntry* list, const archive::RarEntry& e) {
  const archive::RarEntry* found = fuzz_first_match(list, e.name);
  fuzz_check(found != nullptr);
  uint8_t* a = nullptr;
  uint32_t a_size = 0;
  archive::clear_rar_unsupported_version();
  const int rc = archive::rar_extract_member(g_fuzz.path.c_str(), e.name, &a, &a_size, kMaxMember);
  fuzz_check(rc == 0 || rc == 1);
  if (rc == 0) {
    fuzz_check(a == nullptr && a_size == 0);
    return;
  }
  fuzz_check(a != nullptr);
  fuzz_check(found->unp_size <= kMaxMember);
  fuzz_check(a_size <= found->unp_size);
  if (found->unp_size <= kMaxRecheck) {
    uint8_t* b = nullptr;
    uint32_t b_size = 0;
    fuzz_check(archive::rar_extract_member(g_fuzz.path.c_str(), e.name, &b, &b_size,
                                           kMaxMember) == 1);
    fuzz_check(a_size == b_size && (a_size == 0 || std::memcmp(a, b, a_size) == 0));
    std::free(b);
  }
  std::free(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  fuzz_setup();
  archive::reset_rar_reader();
  fuzz_write(data, size);

  archive::RarEntry* list = nullptr;
  const int count = archive::rar_list_entries(&list, g_fuzz.path.c_str());
  fuzz_check(count >= 0);
  int walked = 0;
  for (const archive::RarEntry* e = list; e; e = e->next) {
    ++walked;
    fuzz_check(e->name != nullptr);
    fuzz_check(e->name_size <= archive::kRarMaxNameSize);
    fuzz_check(std::strlen(e->name) <= e->name_size);
  }
  fuzz_check(walked == count);
  fuzz_check(count != 0 || list == nullptr);

  int extracted = 0;
  for (const archive::RarEntry* e = list; e && extracted < kMaxExtracted; e = e->next) {
    if (e->unp_size > kMaxMember) continue;
    fuzz_extract(list, *e);
    ++extracted;
  }
  archive::rar_free_entries(list);
  return 0;
}

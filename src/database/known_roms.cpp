#include "database/known_roms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>

#include "config/name_patterns.h"
#include "core/ext_match.h"
#include "core/message_log.h"
#include "core/options.h"
#include "database/dat_split.h"
#include "platform/platform.h"

namespace database {
namespace {

// The known images, ascending by name without regard to case. Each entry is
// the CRC-32 as eight lower-case hex digits, a blank and the canonical name.
const char* const kEntries[] = {
    "93ddfc53 A Mazing World of Malcom Mortar (1987) (26-3160)",
    "7d1cac0e Androne (1983) (26-3096) [!]",
    "e79644a9 Arkanoid (1987) (26-3043) (Taito)",
    "2fdf5b58 Art Gallery (26-3061) [!]",
    "04d9cfe4 ATOM (26-3149)",
    "16d2d946 Audio Spectrum Analyzer (1981) (26-3156) [!]",
    "3be0cf60 Bingo Math (1980) (26-3150) [!]",
    "d6b940f1 Bridge Tutor (1982) (26-3158) [!]",
    "d2e79c66 Bustout (1980) (26-3056) (Radio Shack) [b1]",
    "c7ed9d30 Bustout (1981) (26-3056) (Radio Shack) [!]",
    "aa214e43 Canyon Climber (1982) (26-3089) [!]",
    "8869eddc Castle Guard (1981) (26-3079) [!]",
    "82929650 Castle of Tharoggad (1988) (26-3159) [!]",
    "fe4c93e4 Clowns & Balloons (1982) (26-3087) (RShack-Kestrane) [!]",
    "ad1937c1 Color Baseball (1980) (26-3095) [!]",
    "0b9c5415 Color Computer Controller (1982) (26-3022) (Radio Shack)",
    "f4be90bc Color Cubes (1981) (26-3075) [!]",
    "d78be10a Color File (1981) (26-3103) [!]",
    "3aca199b Color Scripsit (1981) (26-3105) [!]",
    "bc930185 Color Scripsit (1981) (26-3105) [a1][!]",
    "7bffd03a Color Scripsit II (1986) (26-3109)",
    "d990e1f9 Deluxe RS-232 Program Pak (1983) (26-2226) (Radio Shack)",
    "1199d27f Demolition Derby (1984) (26-3044) [!]",
    "d5257b50 Diagnostics (1980) (26-3019) [!]",
    "ba1d9e81 Dino Wars (1981) (26-3057) [!]",
    "667bc55d Direct Connect Modem Pak (1985) (26-2228) (Radio Shack)",
    "4cc44337 Doubleback (1982) (26-3091) [!]",
    "a923f5a2 Downland (1983) (26-3046) [!]",
    "d45e59e3 Dungeons of Daggorath (1982) (26-3093) (DynaMicro) [!]",
    "f4374a55 EDTASM+ (1982) (26-3250) [!]",
    "7a1c2f2d Facemaker (1984) (26-3166) (Spinnaker) [!]",
    "f17b5b38 Football (1980) (26-3053) [!]",
    "93153b15 Fraction Fever (1984) (26-3169) (Spinnaker) [!]",
    "984ee0d9 Galactic Attack (1982) (26-3066) [!]",
    "c858d1cf GFL Championship Football II (1988) (26-3172) [!]",
    "b42423a7 Gin Champion (1982) (26-3083) [!]",
    "fd84fc5c Gomoku-Renju (1983) (26-3069) (Intelligent Software Ltd) [!]",
    "b2e463b6 Kids on Keys (1984) (26-3167) (Spinnaker) [!]",
    "36eecac4 Kindercomp (1984) (26-3168) (Spinnaker) [!]",
    "4cee1c54 Mega-Bug (1982) (26-3076) [!]",
    "66130daa Micro Chess (1980) (26-3050) [!]",
    "d4320300 Micro Painter (1982) (26-3077) [!]",
    "24772d4f Microbes (1981) (26-3085) [!]",
    "8acd7ea2 Microworks Forth (1981) (26-xxxx) [!]",
    "83bd6056 Mind-Roll (1988) (26-3100) (EPYX) [!]",
    "9c241cdc Mind-Roll (1988) (26-3100) (EPYX) [h1]",
    "15fb39af Orchestra 90-CC (1984) (26-3143) (Radio Shack)",
    "d577436a Personal Finance (1980) (26-3101) [!]",
    "73c41fde Personal Finance II (1983) (26-3106) [!]",
    "d5baf3ad Pinball (1980) (26-3052) [!]",
    "f7dcc3bb Polaris (1981) (26-3065) (Radio Shack) [!]",
    "770e5f3a Poltergeist (1982) (26-3073) [!]",
    "7f507089 Popcorn (1981) (26-3090) (Radio Shack - Kestrane) [!]",
    "4ef9c448 Popcorn (1981) (26-3090) (Radio Shack - Kestrane) [o1]",
    "4123fb50 Project Nebula (1981) (26-3063) [!]",
    "3218e0f5 Quasar Commander (1980) (26-3051) [!]",
    "fad4c7e3 Reactoid (1983) (26-3092) [!]",
    "3bf566bb Roman Checkers (1981) (26-3071) (The Image Producers)",
    "5a54973c Shanghai (1987) (26-3084) [!]",
    "1f1ba95d Shooting Gallery (1982) (26-3088) (DataSoft)",
    "bed7dcde Silpheed (1988) (26-3054) (Sierra)",
    "1a05a395 Skiing (1981) (26-3058) [!]",
    "b98d5eaf Slay the Nereis (1983) (26-3086) [!]",
    "44390e55 Soko-Ban (1988) (26-3161) (Spectral Associates)",
    "f4700120 Space Assault (1981) (26-3060) [!]",
    "36f31eb7 Starblaze (1983) (26-3094) [!]",
    "f4f2b0a0 Temple of ROM (1984) (26-3045) (Dovrell) [!]",
    "99de1a03 Tennis (1981) (26-3080) [!]",
    "9fb1e7d9 TRS-80 Color Logo (1983) (26-2722) [!]",
    "cebd3196 Typing Tutor (1980) (26-3152) [!]",
    "1cd04106 Videotex (1981) (26-2222) [!]",
    "ab96914a Wildcatting (1982) (26-3067) [!]",
};

char known_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool known_name_before(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return known_lower(x) < known_lower(y); });
}

// What no file name may hold on either system: separators, the characters
// Windows refuses, and control bytes.
bool known_name_unsafe(unsigned char c) {
  switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return c < 0x20 || c == 0x7f;
  }
}

// Whether a name's part before its first dot, trailing blanks left out, is
// one of Windows' devices (con, prn, aux, nul, com1-9, lpt1-9), whatever
// the letter case.
bool known_name_device(const std::string& name) {
  size_t n = std::min(name.find('.'), name.size());
  while (n > 0 && name[n - 1] == ' ') --n;
  if (n != 3 && n != 4) return false;
  char stem[4];
  for (size_t i = 0; i < n; ++i) stem[i] = known_lower(name[i]);
  const std::string_view s(stem, n);
  if (n == 3) return s == "con" || s == "prn" || s == "aux" || s == "nul";
  return (s.substr(0, 3) == "com" || s.substr(0, 3) == "lpt") && stem[3] >= '1' && stem[3] <= '9';
}

// (CRC, row) pairs made in row order, sorted by CRC and then row: two
// stable passes of 16 bits each, as a list's hundred thousand rows would
// take several times longer to compare-sort.
void known_sort_by_crc(std::vector<std::pair<uint32_t, int>>* pairs) {
  constexpr size_t kSmall = 4096;
  if (pairs->size() < kSmall) {
    std::sort(pairs->begin(), pairs->end());
    return;
  }
  std::vector<std::pair<uint32_t, int>> other(pairs->size());
  std::vector<size_t> start(1u << 16);
  for (int shift : {0, 16}) {
    std::fill(start.begin(), start.end(), 0);
    for (const auto& p : *pairs) ++start[(p.first >> shift) & 0xFFFFu];
    size_t at = 0;
    for (size_t& s : start) {
      const size_t n = s;
      s = at;
      at += n;
    }
    for (const auto& p : *pairs) other[start[(p.first >> shift) & 0xFFFFu]++] = p;
    pairs->swap(other);
  }
}

KnownRom known_row_of(const DatRow& d) {
  KnownRom r;
  r.crc = d.crc;
  r.name = list_canonical_name(d.rom);
  // No image is empty or past 4 GiB: such a size is kept as one no file has.
  r.size = d.size == 0 || d.size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d.size);
  r.has_sha1 = d.has_sha1;
  r.sha1 = d.sha1;
  // An MD5 proves the image only where there is no SHA-1.
  r.has_md5 = d.has_md5 && !d.has_sha1;
  r.md5 = d.md5;
  r.bad_dump = d.status == DatStatus::kBadDump;
  r.clone = !d.cloneof.empty();
  return r;
}

// A share of a list's rows made into the table's rows on a thread.
struct KnownRowsShare {
  const std::vector<DatRow>* in = nullptr;
  std::vector<KnownRom>* out = nullptr;
  size_t begin = 0;
  size_t end = 0;
  platform::Thread thread;
};

void known_rows_share(void* p) {
  const auto* share = static_cast<KnownRowsShare*>(p);
  for (size_t i = share->begin; i < share->end; ++i) (*share->out)[i] = known_row_of((*share->in)[i]);
}

// Every row of `in` made into `out` (as many rows), shared out among
// threads for a large list: each canonical name is made on its own.
void known_rows_of(const std::vector<DatRow>& in, std::vector<KnownRom>* out) {
  constexpr size_t kRowsPerThread = 16384;
  const size_t n = in.size();
  const size_t threads = dat_threads_for(n / kRowsPerThread);
  std::vector<KnownRowsShare> shares(threads);
  for (size_t k = 0; k < threads; ++k) {
    shares[k].in = &in;
    shares[k].out = out;
    shares[k].begin = n * k / threads;
    shares[k].end = n * (k + 1) / threads;
  }
  for (size_t k = 1; k < threads; ++k) {
    if (!platform::start_thread(known_rows_share, &shares[k], &shares[k].thread).ok()) shares[k].thread = {};
  }
  known_rows_share(&shares[0]);
  for (size_t k = 1; k < threads; ++k) {
    if (shares[k].thread.handle) {
      platform::join_thread(&shares[k].thread);
    } else {
      known_rows_share(&shares[k]);
    }
  }
}

}  // namespace

std::string list_canonical_name(const std::string& rom) {
  std::string name(core::name_stem(rom));
  for (char& c : name) {
    if (known_name_unsafe(static_cast<unsigned char>(c))) c = '_';
  }
  // Windows drops trailing dots and blanks, and "." and ".." are no names.
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) name = "_";
  // Nor may a name be one of Windows' devices, whatever follows a dot.
  if (known_name_device(name)) name.insert(0, "_");
  return name;
}

KnownTable::KnownTable(std::vector<KnownRom> rows) : rows_(std::move(rows)) { index(); }

KnownTable KnownTable::from_dat(DatList list, const std::string& file) {
  std::vector<DatRow>& in = list.rows;
  // A rom nobody has the bytes of (no CRC) can never be found: no row.
  in.erase(std::remove_if(in.begin(), in.end(), [](const DatRow& d) { return !d.has_crc; }), in.end());
  std::vector<KnownRom> rows(in.size());
  known_rows_of(in, &rows);
  KnownTable table(std::move(rows));
  // Many lists come sorted already (the index says whether); the rows are
  // then taken as they are.
  if (!table.names_sorted_) {
    std::vector<KnownRom>& r = table.rows_;
    std::vector<size_t> order(r.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&r](size_t a, size_t b) { return known_name_before(r[a].name, r[b].name); });
    // Both put in that order in place, one cycle of the order at a time, so
    // that no row of a large list is held twice.
    for (size_t start = 0; start < order.size(); ++start) {
      if (order[start] == start) continue;
      size_t at = start;
      while (order[at] != start) {
        const size_t from = order[at];
        std::swap(r[at], r[from]);
        std::swap(in[at], in[from]);
        order[at] = at;
        at = from;
      }
      order[at] = at;
    }
    table.index();
  }
  table.list_rows_ = std::move(in);
  table.listed_ = true;
  table.list_file_ = file;
  return table;
}

void KnownTable::index() {
  by_crc_.clear();
  sizes_.clear();
  checks_digests_ = false;
  by_crc_.reserve(rows_.size());
  for (int i = 0; i < size(); ++i) {
    const KnownRom& r = rows_[static_cast<size_t>(i)];
    by_crc_.emplace_back(r.crc, i);
    // A list's rows mostly share a few sizes, often in runs.
    if (r.size && (sizes_.empty() || sizes_.back() != r.size)) sizes_.push_back(r.size);
    if (r.has_sha1 || r.has_md5) checks_digests_ = true;
  }
  known_sort_by_crc(&by_crc_);
  names_sorted_ = std::is_sorted(rows_.begin(), rows_.end(),
                                 [](const KnownRom& a, const KnownRom& b) { return known_name_before(a.name, b.name); });
  std::sort(sizes_.begin(), sizes_.end());
  sizes_.erase(std::unique(sizes_.begin(), sizes_.end()), sizes_.end());
}

KnownTable KnownTable::built_in() {
  std::vector<KnownRom> rows;
  rows.reserve(sizeof kEntries / sizeof kEntries[0]);
  for (const char* entry : kEntries) {
    KnownRom r;
    r.crc = static_cast<uint32_t>(std::strtoul(std::string(entry, 8).c_str(), nullptr, 16));
    r.name = entry + 9;
    rows.push_back(std::move(r));
  }
  return KnownTable(std::move(rows));
}

std::vector<const char*> KnownTable::names() const {
  std::vector<const char*> out;
  out.reserve(rows_.size());
  for (const KnownRom& r : rows_) out.push_back(r.name.c_str());
  return out;
}

int KnownTable::find_crc(uint32_t crc, int from) const {
  auto it = std::lower_bound(by_crc_.begin(), by_crc_.end(), std::make_pair(crc, from < 0 ? 0 : from));
  return it != by_crc_.end() && it->first == crc ? it->second : -1;
}

int KnownTable::find(uint32_t crc, uint32_t size) const {
  for (auto it = std::lower_bound(by_crc_.begin(), by_crc_.end(), std::make_pair(crc, 0));
       it != by_crc_.end() && it->first == crc; ++it) {
    const uint32_t want = rows_[static_cast<size_t>(it->second)].size;
    if (want == 0 || want == size) return it->second;
  }
  return -1;
}

bool KnownTable::crc_needs_digest(uint32_t crc) const {
  if (!checks_digests_) return false;
  for (auto it = std::lower_bound(by_crc_.begin(), by_crc_.end(), std::make_pair(crc, 0));
       it != by_crc_.end() && it->first == crc; ++it) {
    const KnownRom& r = rows_[static_cast<size_t>(it->second)];
    if (r.has_sha1 || r.has_md5) return true;
  }
  return false;
}

uint64_t KnownTable::largest_size(uint64_t limit) const {
  auto it = std::upper_bound(sizes_.begin(), sizes_.end(), limit);
  return it == sizes_.begin() ? 0 : *(it - 1);
}

bool KnownTable::holds_size(uint64_t size) const { return std::binary_search(sizes_.begin(), sizes_.end(), size); }

int KnownTable::find_name(const std::string& wanted, int from) const {
  const int start = from < 0 ? 0 : from;
  if (!names_sorted_) {
    for (int i = start; i < size(); ++i) {
      if (name(i) == wanted) return i;
    }
    return -1;
  }
  // The names that differ from it only in letter case stand together.
  auto it = std::lower_bound(rows_.begin(), rows_.end(), wanted,
                             [](const KnownRom& r, const std::string& w) { return known_name_before(r.name, w); });
  for (; it != rows_.end() && !known_name_before(wanted, it->name); ++it) {
    const int row = static_cast<int>(it - rows_.begin());
    if (row >= start && it->name == wanted) return row;
  }
  return -1;
}


void KnownTable::mark_had(int row) { rows_[static_cast<size_t>(row)].have_count = 1; }

void KnownTable::count_copy(int row) {
  KnownRom& r = rows_[static_cast<size_t>(row)];
  r.have_count += 1;
  r.session_count += 1;
}

int match_name_pattern(const KnownTable& table, const config::InfoConfig& cfg, int row) {
  if (row < 0 || row >= table.size()) return -1;
  return config::first_matching_pattern(cfg, table.name(row).c_str());
}

void print_statistics(core::MessageLog& log, const KnownTable& table, const core::Settings& settings) {
  int redumps = 0, hacks = 0, bad = 0, unclassed = 0;
  // A list says what each rom is: a clone is another dump or version of its
  // parent, and the list marks its bad dumps; its names carry no tags.
  for (int i = 0; table.is_list() && i < table.size(); ++i) {
    if (table.row(i).clone) ++redumps;
    if (table.row(i).bad_dump) ++bad;
  }
  for (int i = 0; !table.is_list() && i < table.size(); ++i) {
    const char* n = table.name(i).c_str();
    if (std::strstr(n, "[!]")) ++redumps;
    if (std::strstr(n, "[h") || std::strstr(n, "[t") || std::strstr(n, "Hack)")) ++hacks;
    if (std::strstr(n, "[b") || std::strstr(n, "[o")) ++bad;
    if (std::strstr(n, "ZZZ_")) ++unclassed;
  }
  if (settings.mode.mess_export) return;
  char extra[64] = "";
  if (unclassed) std::snprintf(extra, sizeof extra, " (%d unclassed)", unclassed);
  core::log_message(log, "\nStats: %d entries%s, %d redumps, %d hacks/trainers, %d bad/overdumps\n",
                   table.size(), extra, redumps, hacks, bad);
}

}  // namespace database

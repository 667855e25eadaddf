#include "database/known_roms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "config/name_patterns.h"
#include "core/message_log.h"
#include "core/options.h"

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

}  // namespace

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
  for (int i = from < 0 ? 0 : from; i < size(); ++i) {
    if (rows_[static_cast<size_t>(i)].crc == crc) return i;
  }
  return -1;
}

int KnownTable::find(uint32_t crc, uint32_t size) const {
  for (int i = 0; i < this->size(); ++i) {
    const KnownRom& r = rows_[static_cast<size_t>(i)];
    if (r.crc == crc && (r.size == 0 || r.size == size)) return i;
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

void print_statistics(const KnownTable& table, const core::Settings& settings) {
  int redumps = 0, hacks = 0, bad = 0, unclassed = 0;
  for (int i = 0; i < table.size(); ++i) {
    const char* n = table.name(i).c_str();
    if (std::strstr(n, "[!]")) ++redumps;
    if (std::strstr(n, "[h") || std::strstr(n, "[t") || std::strstr(n, "Hack)")) ++hacks;
    if (std::strstr(n, "[b") || std::strstr(n, "[o")) ++bad;
    if (std::strstr(n, "ZZZ_")) ++unclassed;
  }
  if (settings.mode.mess_export) return;
  char extra[64] = "";
  if (unclassed) std::snprintf(extra, sizeof extra, " (%d unclassed)", unclassed);
  core::log_message("\nStats: %d entries%s, %d redumps, %d hacks/trainers, %d bad/overdumps\n",
                   table.size(), extra, redumps, hacks, bad);
}

}  // namespace database

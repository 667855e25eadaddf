/*
 * Builds the XML text of a datafile by appending to one caller-owned string, so nothing here opens
 * a file or reports an error. write_fixdat puts down the header, sorts row indices into groups by
 * software name, then writes one game element per group with a rom line for each row. Values taken
 * from the rows reach the output through fix_attr or fix_element, which both rely on fix_escape;
 * the tag and attribute names are written unescaped and must be plain literals.
 */
#include "database/fixdat.h"

#include <cstdio>
#include <unordered_map>

#include "core/system_tag.h"

namespace database {

namespace {

void fix_escape(const std::string& s, bool attribute, std::string* out) {
  for (const char ch : s) {
    // Unsigned, because where char is signed the bytes of a UTF-8 sequence would be negative, pass
    // the test below 0x20 and turn into '?'.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += attribute ? "&quot;" : "\""; break;
      // A parser turns these into blanks inside an attribute, and a bare
      // carriage return into a line end anywhere.
      case '\t': *out += attribute ? "&#9;" : "\t"; break;
      case '\n': *out += attribute ? "&#10;" : "\n"; break;
      case '\r': *out += "&#13;"; break;
      default: *out += c < 0x20 ? '?' : ch;
    }
  }
}

void fix_attr(const char* name, const std::string& value, std::string* out) {
  *out += ' ';
  *out += name;
  *out += "=\"";
  fix_escape(value, true, out);
  *out += '"';
}

void fix_element(const char* indent, const char* name, const std::string& text, std::string* out) {
  *out += indent;
  *out += '<';
  *out += name;
  *out += '>';
  fix_escape(text, false, out);
  *out += "</";
  *out += name;
  *out += ">\n";
}

template <size_t N>
std::string fix_hex(const std::array<uint8_t, N>& d) {
  std::string s;
  // Two digits and the terminating zero; the byte 0x0a gives "0a", so leading zeros are kept.
  char two[3];
  for (const uint8_t b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

void fix_rom(const DatRow& r, std::string* out) {
  *out += "\t\t<rom";
  fix_attr("name", r.rom, out);
  fix_attr("size", std::to_string(r.size), out);
  // A row without a checksum gets no attribute at all, since zeros would read as a real value.
  if (r.has_crc) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(r.crc));
    fix_attr("crc", crc, out);
  }
  if (r.has_sha1) fix_attr("sha1", fix_hex(r.sha1), out);
  if (r.has_md5) fix_attr("md5", fix_hex(r.md5), out);
  // Any other status writes no attribute.
  if (r.status == DatStatus::kBadDump) fix_attr("status", "baddump", out);
  if (r.status == DatStatus::kNoDump) fix_attr("status", "nodump", out);
  *out += "/>\n";
}

}  // namespace

void write_fixdat(const std::string& list, const std::string& date, const std::vector<DatRow>& rows, std::string* out) {
  *out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  *out += "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
          "\"http://www.logiqx.com/Dats/datafile.dtd\">\n";
  *out += "<datafile>\n\t<header>\n";
  fix_element("\t\t", "name", "fixdat_" + list, out);
  fix_element("\t\t", "description", "Missing from " + list, out);
  fix_element("\t\t", "version", date, out);
  fix_element("\t\t", "date", date, out);
  fix_element("\t\t", "author", core::kProgramName, out);
  *out += "\t</header>\n";

  // The rows of each game, in the order of the game's first row.
  std::unordered_map<std::string, size_t> group_of;
  std::vector<std::vector<size_t>> groups;
  for (size_t i = 0; i < rows.size(); ++i) {
    // emplace leaves an existing entry alone, so the number found equals groups.size() only for a
    // name not met before. Software A, B, A gives the groups {0, 2} and {1}.
    auto it = group_of.emplace(rows[i].software, groups.size()).first;
    if (it->second == groups.size()) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  for (const std::vector<size_t>& g : groups) {
    // No group is empty: each gets its first index right after it is created.
    const DatRow& first = rows[g.front()];
    *out += "\t<game";
    fix_attr("name", first.software, out);
    if (!first.cloneof.empty()) fix_attr("cloneof", first.cloneof, out);
    *out += ">\n";
    // Every game has a description in this format; the name stands in.
    fix_element("\t\t", "description", first.description.empty() ? first.software : first.description, out);
    if (!first.year.empty()) fix_element("\t\t", "year", first.year, out);
    if (!first.publisher.empty()) fix_element("\t\t", "manufacturer", first.publisher, out);
    for (const size_t i : g) fix_rom(rows[i], out);
    *out += "\t</game>\n";
  }
  *out += "</datafile>\n";
}

}  // namespace database

// Format notes: the year is the first "(19" group, else the first of
// "(2000)".."(2003)", and is either four characters ("(1987)") or seven
// ("(1983-84)"). A group that begins the name has no blank before it; then
// the blank after it goes instead, so the name never starts with a blank.
#include "database/mess_export.h"

#include <cstdio>
#include <string>

#include "core/message_log.h"
#include "core/options.h"
#include "core/system_tag.h"
#include "database/known_roms.h"

namespace database {
namespace {

// Removes name[at, at + len) and one blank beside it: the one before, or,
// when the group begins the name, the one after.
void mess_cut_group(std::string* name, size_t at, size_t len) {
  if (at > 0 && (*name)[at - 1] == ' ') {
    name->erase(at - 1, len + 1);
  } else if (at == 0 && len < name->size() && (*name)[len] == ' ') {
    name->erase(0, len + 1);
  } else {
    name->erase(at, len);
  }
}

std::string mess_take_year(std::string* name) {
  size_t q = name->find("(19");
  for (const char* later : {"(2000)", "(2001)", "(2002)", "(2003)"}) {
    if (q != std::string::npos) break;
    q = name->find(later);
  }
  if (q == std::string::npos) return "";
  if (q + 5 < name->size() && (*name)[q + 5] == ')') {
    std::string year = name->substr(q + 1, 4);
    mess_cut_group(name, q, 6);
    return year;
  }
  if (q + 8 < name->size() && (*name)[q + 8] == ')') {
    std::string year = name->substr(q + 1, 7);
    mess_cut_group(name, q, 9);
    return year;
  }
  return "";
}

std::string mess_take_status(std::string* name, bool full_names) {
  size_t b = name->find("[b");
  if (b != std::string::npos) {
    if (!full_names) {
      size_t close = name->find(']', b);
      size_t len = close == std::string::npos ? name->size() - b : close - b + 1;
      if (b > 0 && (*name)[b - 1] == ' ') {
        name->erase(b - 1, len + 1);
      } else {
        name->erase(b, len);
      }
    }
    return "Known Bad Dump";
  }
  size_t open = name->find('{');
  if (open == std::string::npos) return "";
  size_t close = name->find('}', open + 1);
  std::string status =
      name->substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  name->erase(open);
  return status;
}

}  // namespace

std::string format_mess_line(const char* entry, bool full_names) {
  std::string text = entry;
  std::string crc = text.substr(0, 8);
  std::string name = text.size() > 9 ? text.substr(9) : "";
  size_t lt = name.find('<');
  if (lt != std::string::npos) name.erase(lt);
  std::string year = full_names ? "" : mess_take_year(&name);
  std::string status = mess_take_status(&name, full_names);
  return crc + "= " + name + " | " + year + " | | " + status + "\n";
}

std::string format_mess_list_line(const char* crc, const KnownRom& rom, const DatRow& listed, bool full_names) {
  // The list gives year, publisher and status as fields of their own, so
  // nothing is cut out of a name; the full form keeps the rom's name.
  std::string name = full_names || listed.description.empty() ? rom.name : listed.description;
  for (char& c : name) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';  // one line per image
  }
  return std::string(crc) + "= " + name + " | " + listed.year + " | " + listed.publisher + " | " +
         (rom.bad_dump ? "Known Bad Dump" : "") + "\n";
}

void export_mess_crcs(core::MessageLog& log, const KnownTable& table, const core::Settings& settings) {
  core::log_message(log, "# This MESS CRC file was generated from Brannoc's Trov databases (%s)\n",
                   core::kVersionText);
  core::log_message(log, "# Please keep this notice intact if editing this file\n");
  core::log_message(log, "# crc= Game Name | Year | Manufacturer | Emulation Status\n");
  core::log_message(log, "\n%s\n", core::kMessSection);
  const bool full_names = settings.reports.mess_full_names;
  for (int row = 0; row < table.size(); ++row) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", table.row(row).crc);
    const DatRow* listed = table.list_row(row);
    if (listed) {
      core::log_text(log, format_mess_list_line(crc, table.row(row), *listed, full_names));
    } else {
      core::log_text(log, format_mess_line((std::string(crc) + " " + table.name(row)).c_str(), full_names));
    }
  }
}

}  // namespace database

// Reading and writing of the have state. Both readers are small state
// machines fed piece by piece, so the file readers and the in-memory readers
// (tests, fuzzing) share one code path.
#include "database/have_state.h"

#include <cstring>

#include "core/message_log.h"
#include "core/options.h"
#include "core/byte_order.h"
#include "core/output_files.h"
#include "core/system_tag.h"
#include "database/known_roms.h"
#include "platform/platform.h"

namespace database {
namespace {

// ---- have-state file reader ----

enum class StateStage { kMagic, kSystem, kCrcs, kRefused };

struct StateScan {
  explicit StateScan(KnownTable& t) : table(t) {}
  KnownTable& table;
  StateStage stage = StateStage::kMagic;
  uint8_t group[4] = {};
  size_t fill = 0;
  int from = 0;  // row of the previous match; the file lists rows in table order
};

void state_take_crc(StateScan* s, uint32_t crc) {
  int row = s->table.find_crc(crc, s->from);
  if (row < 0) row = s->table.find_crc(crc, 0);
  if (row < 0) {
    s->from = 0;
    return;
  }
  s->table.mark_had(row);
  s->from = row;
}

void state_take_group(StateScan* s) {
  switch (s->stage) {
    case StateStage::kMagic:
      s->stage = std::memcmp(s->group, "TROV", 4) == 0 ? StateStage::kSystem : StateStage::kRefused;
      break;
    case StateStage::kSystem:
      // Only the low byte of the big-endian system number tells systems apart.
      s->stage = s->group[3] == static_cast<uint8_t>(core::kSystemNumber) ? StateStage::kCrcs
                                                                          : StateStage::kRefused;
      break;
    case StateStage::kCrcs:
      state_take_crc(s, core::load_be32(s->group));
      break;
    case StateStage::kRefused:
      break;
  }
}

void state_feed(StateScan* s, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size && s->stage != StateStage::kRefused; ++i) {
    s->group[s->fill++] = data[i];
    if (s->fill == 4) {
      state_take_group(s);
      s->fill = 0;
    }
  }
}

// ---- have list reader ----

// A line is taken with at most 199 characters, its line end included; a
// longer one cannot be a known name and is passed over whole (its tail is
// never read as a line of its own).
constexpr size_t kListContentMax = 198;

struct ListScan {
  explicit ListScan(KnownTable& t) : table(t) {}
  KnownTable& table;
  std::string line;
  bool overlong = false;
  int from = 0;  // row of the previous match; the search never starts over
};

void list_take_line(ListScan* s) {
  std::string_view text = s->line;
  // A line written on a system with CR LF line ends reads the same.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // The report's own heading starts with a blank; control characters and
  // bytes of 0x80 and above start no name either (signed compare with 32).
  if (s->overlong || text.empty() || static_cast<signed char>(text[0]) < 32) return;
  if (text.size() + 1 < 3) return;  // shorter than 3 with its line end
  const int row = s->table.find_name(std::string(text), s->from);
  if (row < 0) return;
  s->table.mark_had(row);
  s->from = row;
}

void list_end_line(ListScan* s) {
  list_take_line(s);
  s->line.clear();
  s->overlong = false;
}

void list_feed(ListScan* s, const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    char c = data[i];
    if (c == '\n') {
      list_end_line(s);
    } else if (s->line.size() < kListContentMax) {
      s->line.push_back(c);
    } else {
      s->overlong = true;
    }
  }
}

void list_finish(ListScan* s) {
  if (!s->line.empty() || s->overlong) list_end_line(s);
}

void read_have_list(core::MessageLog& log, KnownTable& table, const core::Settings& settings) {
  // An export run's output is a CRC file the user redirects; the fallback
  // folder's notice must not land in it, so there only the start folder is
  // looked at.
  std::FILE* f = settings.mode.mess_export
                     ? platform::open_file(core::output_file_path(log.files(), core::have_name()), "r")
                     : core::open_output_file(log, core::have_name(), "r");
  if (!f) return;
  ListScan scan(table);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) list_feed(&scan, buf, n);
  list_finish(&scan);
  std::fclose(f);
}

}  // namespace

bool apply_have_state_bytes(KnownTable& table, const uint8_t* data, size_t size) {
  StateScan scan(table);
  state_feed(&scan, data, size);
  return scan.stage == StateStage::kCrcs;
}

void apply_have_list_text(KnownTable& table, std::string_view text) {
  ListScan scan(table);
  list_feed(&scan, text.data(), text.size());
  list_finish(&scan);
}

bool read_have_state(core::MessageLog& log, KnownTable& table, const core::Settings& o) {
  if (o.reports.nodb) {
    core::log_message(log, "NODB specified, ignoring %s\n", core::have_state_name(log.files()).c_str());
    return false;
  }
  const std::string state_name = core::have_state_name(log.files());
  std::FILE* f = core::open_output_file(log, state_name.c_str(), "rb");
  if (!f) {
    if (!o.mode.mess_export) core::log_message(log, "Unable to open %s\n", state_name.c_str());
    return false;
  }
  StateScan scan(table);
  uint8_t buf[512];
  size_t n;
  while (scan.stage != StateStage::kRefused && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    state_feed(&scan, buf, n);
  }
  std::fclose(f);
  return scan.stage == StateStage::kCrcs;
}

void load_known_state(core::MessageLog& log, KnownTable& table, const core::Settings& settings) {
  if (read_have_state(log, table, settings)) {
    if (!settings.mode.mess_export) {
      std::string state = core::have_state_name(log.files());
      state.resize(state.size() - 3);  // the format adds ".db"
      core::log_message(log, "Found %s.db, Ignoring %s\n", state.c_str(), core::have_name());
    }
    return;
  }
  read_have_list(log, table, settings);
}

bool have_state_begin(core::MessageLog& log, HaveStateWriter* w) {
  *w = HaveStateWriter{};
  if (!core::output_open_rewrite(log, core::have_state_name(log.files()).c_str(), &w->out)) return false;
  uint8_t header[8] = {'T', 'R', 'O', 'V'};
  core::store_be32(header + 4, static_cast<uint32_t>(core::kSystemNumber));
  core::output_put(&w->out, std::string_view(reinterpret_cast<const char*>(header), sizeof header));
  return true;
}

void have_state_add(HaveStateWriter* w, uint32_t crc) {
  uint8_t group[4];
  core::store_be32(group, crc);
  core::output_put(&w->out, std::string_view(reinterpret_cast<const char*>(group), sizeof group));
}

bool have_state_finish(HaveStateWriter* w, bool commit) {
  if (!w->out.file) return false;
  if (commit) return core::output_close(&w->out);
  core::output_discard(&w->out);
  return false;
}

}  // namespace database

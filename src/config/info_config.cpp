// Placeholder until this module is built.
#include "config/info_config.h"

namespace config {
namespace {
InfoConfig g_cfg;
}  // namespace
void read_info_config() { if (g_cfg.extension_list.empty()) g_cfg.extension_list = ".rom.ccc"; }
void parse_info_config(std::string_view, const std::string&, InfoConfig*, std::vector<std::string>*) {}
const InfoConfig& info_config() { return g_cfg; }
void set_info_config(const InfoConfig& cfg) { g_cfg = cfg; }
void reset_info_config() { g_cfg = InfoConfig{}; }
}  // namespace config

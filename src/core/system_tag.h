// The fixed identity of the system this build manages. Output names, headings
// and file formats are all built from these, so one table changes them all.
#pragma once

namespace core {

constexpr const char kSystemTag[] = "CoCo";            // prefix of every output name
constexpr int kSystemNumber = 24;                      // have-state file header
constexpr const char kDisplayName[] = "Radio Shack Color Computer";
constexpr const char kVersionText[] = TROV_VERSION_TEXT;  // from project() in CMakeLists.txt
constexpr const char kItemWord[] = "ROMS";
constexpr const char kDefaultSection[] = "[CoCo]";
constexpr const char kMessSection[] = "[coco]";
constexpr const char kDefaultExtensions[] = ".rom.ccc";
constexpr const char kFamilyWord[] = "Trov";
// In the name of a file parked during a rename, so the second pass finds it.
constexpr const char kParkMarker[] = "{Trov}";
constexpr const char kProgramName[] = "TrovCoCo";      // family word + tag
constexpr const char kInfoConfigName[] = "TrovInfo.cfg";
constexpr const char kHaveStateName[] = "TrovCoCo.db";

}  // namespace core

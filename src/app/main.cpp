#include <string>
#include <vector>

#include "app/run_driver.h"
#include "platform/platform.h"
#include "platform/platform_fault_internal.h"

int main(int argc, char** argv) {
  // Tests stop the real binary at a chosen disk change; unset, this is inert.
  platform::fault_arm_from_environment();
  std::vector<std::string> words;
  platform::start_process(argc, argv, &words);
  std::vector<const char*> word_ptrs;
  for (const std::string& w : words) word_ptrs.push_back(w.c_str());
  word_ptrs.push_back(nullptr);
  return app::run_trov(static_cast<int>(words.size()), word_ptrs.data());
}

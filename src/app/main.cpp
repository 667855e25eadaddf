#include "app/run_driver.h"
#include "platform/platform_fault_internal.h"

int main(int argc, char** argv) {
  // Tests stop the real binary at a chosen disk change; unset, this is inert.
  platform::fault_arm_from_environment();
  return app::run_trov(argc, argv);
}

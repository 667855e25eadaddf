#include "app/run_driver.h"

int main(int argc, char** argv) { return app::run_trov(argc, argv); }

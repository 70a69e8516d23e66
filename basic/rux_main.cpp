// Entry point of rux: runs one command; the usage text or "Error: <message>"
// on standard output and status 1 when it fails.
#include "basic/rux_command_line.h"
#include "basic/rux_driver.h"

int main(int argc, char** argv) {
  try {
    rux::run_rux(argc, argv);
    return 0;
  } catch (...) {
    return rux::report_failure(rux::rux_usage_text);
  }
}

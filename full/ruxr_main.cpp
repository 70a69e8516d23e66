// Entry point of ruxr: runs one command; the usage text or "Error: <message>"
// on standard output and status 1 when it fails.
#include "full/command_line.h"
#include "full/ruxr_driver.h"

int main(int argc, char** argv) {
  try {
    rux::run_ruxr(argc, argv);
    return 0;
  } catch (...) {
    return rux::report_failure(rux::ruxr_usage_text);
  }
}

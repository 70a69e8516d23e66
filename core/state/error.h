// The one error type of the codec core. Every failure leaves the core as an
// Error carrying a status; the library turns it into its status code and
// the programs into their messages.
#pragma once

#include <stdexcept>

namespace rux {

enum class Status : int {
  ok = 0,
  invalid_argument = 1,
  bad_stream = 2,
  unsupported = 3,
  out_of_memory = 4,
  limit_exceeded = 5,
  cancelled = 6,
  write_failed = 7,
  internal = 8,
};

// A short English description of the status.
const char* status_text(Status status);

class Error : public std::runtime_error {
 public:
  explicit Error(Status status) : std::runtime_error(status_text(status)), status_(status) {}
  Error(Status status, const char* detail) : std::runtime_error(detail), status_(status) {}
  Status status() const noexcept { return status_; }

 private:
  Status status_;
};

}  // namespace rux

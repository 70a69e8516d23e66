/*
 * Turns each Status into a fixed string literal, which the one-argument Error constructor uses as
 * its message, so the pointer stays valid for the whole run.
 */
#include "core/state/error.h"

namespace rux {

const char* status_text(Status status) {
  switch (status) {
    case Status::ok:
      return "success";
    case Status::invalid_argument:
      return "invalid argument";
    case Status::bad_stream:
      return "not a stream of either format, or its header is cut short";
    case Status::unsupported:
      return "not supported for this stream or image";
    case Status::out_of_memory:
      return "not enough memory";
    case Status::limit_exceeded:
      return "the image is beyond the pixel or memory limit";
    case Status::cancelled:
      return "cancelled";
    case Status::write_failed:
      return "the output did not take all the bytes";
    case Status::internal:
      return "internal error";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown status";
}

}  // namespace rux

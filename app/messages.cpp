/*
 * Maps library statuses to the programs' message texts and throws failures as ProgramError.
 */
#include "app/messages.h"

namespace rux {

const char* message_for_status(rux_status status, const char* library_text) {
  switch (status) {
    case RUX_STATUS_OUT_OF_MEMORY:
    case RUX_STATUS_LIMIT_EXCEEDED:
      return msg_alloc_failed;
    case RUX_STATUS_BAD_STREAM:
      return msg_bad_stream;
    case RUX_STATUS_WRITE_FAILED:
      return msg_write_failed;
    default:
      // An empty library text counts as none, so the user still sees the status's general
      // description.
      return library_text != nullptr && library_text[0] != '\0' ? library_text : rux_status_string(status);
  }
}

void check_status(rux_status status, const char* library_text) {
  if (status != RUX_STATUS_OK) throw ProgramError(message_for_status(status, library_text));
}

}  // namespace rux

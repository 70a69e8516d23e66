// The C boundary of the library: every entry point runs its work through
// guarded(), which turns each exception into a status and the handle's
// error text, so no exception leaves the library.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

#include "core/state/error.h"
#include "rux/rux.h"

namespace rux {

inline rux_status to_c_status(Status status) { return static_cast<rux_status>(static_cast<int>(status)); }

// Runs work(); on an exception stores its text in `error` (when given) and
// returns its status.
// Stores `text` as the handle's error text (when there is a handle).
inline void keep_error_text(std::string* error, const char* text) noexcept {
  if (error == nullptr) return;
  try {
    error->assign(text);
  } catch (...) {
    error->clear();
  }
}

// Runs work(); on an exception stores its text in `error` (when given) and
// returns its status. The text is copied while the exception still lives.
template <class Work>
rux_status guarded(std::string* error, Work&& work) noexcept {
  try {
    work();
    if (error != nullptr) error->clear();
    return RUX_STATUS_OK;
  } catch (const Error& e) {
    keep_error_text(error, e.what());
    return to_c_status(e.status());
  } catch (const std::bad_alloc&) {
    keep_error_text(error, status_text(Status::out_of_memory));
    return RUX_STATUS_OUT_OF_MEMORY;
  } catch (const std::length_error&) {
    keep_error_text(error, status_text(Status::out_of_memory));
    return RUX_STATUS_OUT_OF_MEMORY;
  } catch (...) {
    keep_error_text(error, status_text(Status::internal));
    return RUX_STATUS_INTERNAL;
  }
}

// Throws Error(Status::invalid_argument, detail) unless `condition`.
inline void require(bool condition, const char* detail) {
  if (!condition) throw Error(Status::invalid_argument, detail);
}

}  // namespace rux

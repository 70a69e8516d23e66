/*
 * Routes encoded bytes through a sink's function pointer, here into a caller's vector, and turns
 * refused writes and failed growth into Error exceptions.
 */
#include "core/entropy/byte_sink.h"

#include <new>
#include <stdexcept>

#include "core/state/error.h"

namespace rux {

namespace {

bool append_to_vector(void* context, const uint8_t* data, size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  try {
    out->insert(out->end(), data, data + size);
  } catch (const std::bad_alloc&) {
    throw Error(Status::out_of_memory);
  } catch (const std::length_error&) {
    // The vector would exceed max_size(), reported like a failed allocation.
    throw Error(Status::out_of_memory);
  }
  return true;
}

}  // namespace

ByteSink vector_sink(std::vector<uint8_t>& out) {
  ByteSink sink;
  // Only the address is kept, so `out` must outlive the sink.
  sink.context = &out;
  sink.write = append_to_vector;
  return sink;
}

void put_bytes(ByteSink& sink, const uint8_t* data, size_t size) {
  if (size == 0) return;
  // Throwing before the addition keeps refused bytes out of `written`.
  if (sink.write != nullptr && !sink.write(sink.context, data, size)) throw Error(Status::write_failed);
  sink.written += int64_t(size);
}

}  // namespace rux

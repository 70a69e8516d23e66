// Where the encoder's bytes go: a plain function-pointer sink that the
// caller provides (a growing buffer, a writer callback), or no function at
// all for passes that only count the bytes they would write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rux {

struct ByteSink {
  void* context = nullptr;
  // Takes all `size` bytes and returns true, or returns false on failure.
  // Null: the bytes are only counted.
  bool (*write)(void* context, const uint8_t* data, size_t size) = nullptr;
  int64_t written = 0;  // bytes handed to the sink so far
};

// A sink that only counts.
inline ByteSink counting_sink() { return ByteSink{}; }

// A sink that appends to `out`.
ByteSink vector_sink(std::vector<uint8_t>& out);

// Hands the bytes to the sink; throws Error(Status::write_failed) when it
// refuses them, Error(Status::out_of_memory) when a buffer cannot grow.
void put_bytes(ByteSink& sink, const uint8_t* data, size_t size);

}  // namespace rux

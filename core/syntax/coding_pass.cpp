/*
 * Creates a coding pass on the heap, value-initialised by make_unique.
 */
#include "core/syntax/coding_pass.h"

namespace rux {

std::unique_ptr<CodingPass> make_coding_pass() { return std::make_unique<CodingPass>(); }

}  // namespace rux

#pragma once
// The header walk of the size reader over random-access bytes: plain C++ (no Qt libraries,
// no codec), so that the fuzz target builds it alone.
#include <cstdint>
#include <optional>

#include "app/models/display_types.h"

namespace quorvel {

// Random-access bytes for the header walk: a file, or memory (the fuzzer).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Total length in bytes, or none when it cannot be told.
  virtual std::optional<int64_t> length() = 0;
  // Reads up to `count` bytes at `offset` into `out`; the number read (short at the end),
  // or -1 on failure.
  virtual int64_t readAt(int64_t offset, uint8_t* out, int64_t count) = 0;
};

// PNG IHDR, or the JPEG markers up to the first frame header; none otherwise.
std::optional<DisplaySize> readImageHeaderSize(ByteSource& source);

}  // namespace quorvel

#pragma once
// The header walk of the size reader over random-access bytes: plain C++ (no Qt libraries,
// no codec), so that the fuzz target builds it alone.
#include <cstdint>
#include <optional>

#include "imaging/display_types.h"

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

// Where a JPEG's first EXIF block ("Exif\0\0" and its TIFF data) lies: offset and size of
// the APP1 payload before the first scan; none without one.
struct ByteRange {
  int64_t offset = 0;
  int64_t size = 0;
};
std::optional<ByteRange> findJpegExif(ByteSource& source);

// True when a JPEG stream ends without its end-of-image marker: the walk over its segments
// and scans reaches the end of the bytes before an FF D9. False when the marker is there and
// for anything the walk cannot follow (left to the decoder).
bool jpegLacksEndMarker(const uint8_t* data, int64_t size);

}  // namespace quorvel

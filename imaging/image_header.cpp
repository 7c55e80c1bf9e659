// The header walk of the size reader. Plain C++ over a ByteSource, so that the fuzz target
// builds it without Qt's libraries or the codec.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "imaging/image_header.h"

namespace quorvel {
namespace {

constexpr int64_t kMinLength = 24;
constexpr int64_t kHeadSize = 32;
constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint32_t be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | uint32_t(p[1]); }

bool isStartOfFrame(uint8_t m) {
  switch (m) {
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC3:
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case 0xC9:
    case 0xCA:
    case 0xCB:
      return true;
    default:
      return false;  // C4 (DHT), C8 (JPG), CC (DAC) and CD-CF are not frame headers here
  }
}

bool carriesNoLength(uint8_t m) { return (m >= 0xD0 && m <= 0xD7) || m == 0xD8 || m == 0xD9; }

constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kApp1 = 0xE1;

}  // namespace

std::optional<DisplaySize> readImageHeaderSize(ByteSource& source) {
  const std::optional<int64_t> length = source.length();
  if (!length) return std::nullopt;
  const int64_t L = *length;
  if (L < kMinLength) return std::nullopt;

  uint8_t head[kHeadSize];
  const int64_t headSize = source.readAt(0, head, kHeadSize);
  if (headSize < 0) return std::nullopt;

  if (headSize >= 24 && std::equal(std::begin(kPngSignature), std::end(kPngSignature), head)) {
    const uint32_t w = be32(head + 16);
    const uint32_t h = be32(head + 20);
    if (w != 0 && h != 0) return DisplaySize{double(w), double(h)};
  }

  if (headSize < 2 || head[0] != 0xFF || head[1] != 0xD8) return std::nullopt;

  // P only ever grows (by at least 1 per pass), so the walk ends.
  int64_t p = 2;
  while (p < L - 8) {
    uint8_t marker[2];
    if (source.readAt(p, marker, 2) != 2 || marker[0] != 0xFF) return std::nullopt;
    const uint8_t m = marker[1];
    if (m == 0xFF) {  // fill byte: the second FF starts the marker
      p += 1;
      continue;
    }
    if (carriesNoLength(m)) {
      p += 2;
      continue;
    }
    uint8_t len[2];
    if (source.readAt(p + 2, len, 2) != 2) return std::nullopt;
    const int64_t n = be16(len);
    if (n < 2) return std::nullopt;
    if (isStartOfFrame(m)) {
      uint8_t frame[5];  // precision, height, width
      if (source.readAt(p + 4, frame, 5) != 5) return std::nullopt;
      const uint32_t h = be16(frame + 1);
      const uint32_t w = be16(frame + 3);
      if (w == 0 || h == 0) return std::nullopt;
      return DisplaySize{double(w), double(h)};
    }
    p += n + 2;  // skip the segment by position, never by reading it
  }
  return std::nullopt;
}

std::optional<ByteRange> findJpegExif(ByteSource& source) {
  const std::optional<int64_t> length = source.length();
  if (!length) return std::nullopt;
  uint8_t soi[2];
  if (source.readAt(0, soi, 2) != 2 || soi[0] != 0xFF || soi[1] != kSoi) return std::nullopt;
  int64_t p = 2;
  while (p + 4 <= *length) {
    uint8_t marker[4];
    if (source.readAt(p, marker, 4) != 4 || marker[0] != 0xFF) return std::nullopt;
    if (marker[1] == 0xFF) {
      p += 1;
      continue;
    }
    if (carriesNoLength(marker[1])) {
      p += 2;
      continue;
    }
    if (marker[1] == kSos) return std::nullopt;  // the decoder reads metadata only up to here
    const int64_t n = be16(marker + 2);
    if (n < 2) return std::nullopt;
    if (marker[1] == kApp1 && n >= 2 + 6) {
      uint8_t tag[6];
      if (source.readAt(p + 4, tag, 6) == 6 && std::memcmp(tag, "Exif\0\0", 6) == 0)
        return ByteRange{p + 4, std::min<int64_t>(n - 2, *length - (p + 4))};
    }
    p += n + 2;
  }
  return std::nullopt;
}

bool jpegLacksEndMarker(const uint8_t* b, int64_t n) {
  if (n < 4 || b[0] != 0xFF || b[1] != kSoi) return false;
  int64_t p = 2;
  while (p + 1 < n) {
    if (b[p] != 0xFF) return false;  // not a marker where one must be: the decoder judges
    const uint8_t m = b[p + 1];
    if (m == kEoi) return false;
    if (m == 0xFF) {
      p += 1;
      continue;
    }
    if (carriesNoLength(m) || m == 0x01) {  // 01 (TEM) has no length either
      p += 2;
      continue;
    }
    if (p + 4 > n) return true;
    const int64_t length = be16(b + p + 2);
    if (length < 2) return false;
    p += 2 + length;
    if (m != kSos) continue;
    // Entropy-coded data: FF is followed by 00 (a stuffed byte), a restart marker or fill;
    // any other FF xx is the next marker.
    while (p + 1 < n) {
      const void* ff = std::memchr(b + p, 0xFF, size_t(n - p - 1));
      if (!ff) {
        p = n;
        break;
      }
      p = static_cast<const uint8_t*>(ff) - b;
      const uint8_t next = b[p + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        p += 2;
      } else if (next == 0xFF) {
        p += 1;
      } else {
        break;
      }
    }
  }
  return true;
}

}  // namespace quorvel

#pragma once
// Picture sizes read from PNG and JPEG headers without decoding, with a decoder fallback.
#include <QCoro/QCoroTask>
#include <QString>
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

class ImageSizeReader {
 public:
  // The picture's size, or none; never fails.
  static QCoro::Task<std::optional<DisplaySize>> tryReadSize(QString file);
  // The synchronous core of tryReadSize.
  static std::optional<DisplaySize> tryReadSizeSync(const QString& file);
  // Header walk only (PNG IHDR, JPEG markers up to the first frame header).
  static std::optional<DisplaySize> readHeaderSize(const QString& file);
  static std::optional<DisplaySize> readHeaderSize(ByteSource& source);
  // The codec's answer: the upright size of the decoded picture, or none.
  static std::optional<DisplaySize> decodeSize(const QByteArray& bytes);
};

}  // namespace quorvel

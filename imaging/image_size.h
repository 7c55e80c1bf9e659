#pragma once
// Picture sizes read from PNG and JPEG headers without decoding, with a decoder fallback.
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "imaging/display_types.h"
#include "imaging/image_header.h"

namespace quorvel {

class ImageSizeReader {
 public:
  // The picture's size, or none; never fails.
  static QCoro::Task<std::optional<DisplaySize>> tryReadSize(QString file);
  // The synchronous core of tryReadSize.
  static std::optional<DisplaySize> tryReadSizeSync(const QString& file);
  // Header walk only (PNG IHDR, JPEG markers up to the first frame header).
  static std::optional<DisplaySize> readHeaderSize(const QString& file);
  static std::optional<DisplaySize> readHeaderSize(ByteSource& source);
  // The size as the picture is shown and cropped: the header's frame with its sides swapped
  // when the JPEG's orientation tag turns it a quarter (the cropper turns it upright first).
  // Never fails.
  static QCoro::Task<std::optional<DisplaySize>> tryReadUprightSize(QString file);
  static std::optional<DisplaySize> tryReadUprightSizeSync(const QString& file);
  // The EXIF orientation of a JPEG, read as the decoder reads it: 1 (as stored) when the file
  // has none, is not a JPEG or cannot be read.
  static int orientation(const QString& file);
  // The codec's answer: the upright size of the decoded picture, or none.
  static std::optional<DisplaySize> decodeSize(const QByteArray& bytes);
};

}  // namespace quorvel

#pragma once
// The one pixel budget that every decode of a picture must fit, checked against the size a
// header or a decoder claims before any pixel is decoded: a JPEG of a few hundred kilobytes
// can claim 60000 × 60000 pixels, which is 10 GiB once decoded.
#include <QString>
#include <cstdint>

namespace quorvel {

// At most 16384 × 16384 pixels in all, far above any monitor or webcam ...
inline constexpr int64_t kMaxPicturePixels = int64_t(16384) * 16384;
// ... and at most 65535 on either side, the longest a JPEG can state. A longer side within
// the pixel total is a sliver no desktop shows, and decoders that work a row at a time would
// allocate rows of hundreds of megabytes for it.
inline constexpr int64_t kMaxPictureSide = 65535;

bool fitsPixelBudget(int64_t width, int64_t height);
// (Qt's image readers are checked by fitsPixelBudget in image_budget_qt.h.)
// Throws StateError "The picture is too large: W×H".
void requirePixelBudget(int64_t width, int64_t height);

// The size a picture file claims (its header, else the codec's reading of its header),
// checked without decoding it, for code that passes the file on as it is. Throws StateError
// when it is over the budget; a file whose size cannot be told passes.
void requirePixelBudget(const QString& file);

}  // namespace quorvel

#pragma once
// The libvips side of imaging lives in a module of its own (libquorvel_imaging_vips.so) that
// the imaging library loads on the first crop, size fallback or composition, so that starting
// the app maps no libvips. This is the whole boundary: one table of entry points. Failures
// cross it as the imaging library's own exceptions (StateError, FormatError, ...).
#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

#include "imaging/display_types.h"

namespace quorvel {

struct CropRect;
struct ComposePart;

namespace codec {

struct VipsOps {
  // Starts libvips once per process (safe from any thread).
  void (*start)();
  std::optional<std::pair<int64_t, int64_t>> (*claimedSize)(const QByteArray& bytes);
  std::optional<DisplaySize> (*decodeSize)(const QByteArray& bytes);
  // The work of CropService::cropFileSync and ImageCompose::composeFileSync after their
  // arguments are checked.
  // With `smallCopy` set, also the small copy of a day's strip (`smallSide` on its long side)
  // from the same decode; a failure to make that one leaves no file and fails nothing.
  void (*cropFile)(const QString& source, const QString& destination, const CropRect& rect, const QString& smallCopy,
                   int smallSide);
  void (*composeFile)(const QList<ComposePart>& parts, const QString& destination);
  // ImageCompose::writeRawSync's work.
  void (*composeRaw)(const QList<ComposePart>& parts, const QSize& size, int fd);
};

// The module's one entry point, looked up by this name: the table, which lives as long as
// the process.
using VipsOpsFn = const VipsOps* (*)();
inline constexpr const char* kVipsOpsName = "quorvel_vips_ops";

// The module's table, loaded on first call. Throws StateError("The image library could not
// be loaded: ...") when it cannot be loaded (then again on every call).
const VipsOps& vipsOps();

}  // namespace codec
}  // namespace quorvel

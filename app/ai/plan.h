#pragma once
// The AI dependency plan (upsample works on the fill's output) and the pure rules a
// generation derives from its webcam and monitor: target size, seed, file-name prefix.
#include <QSizeF>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "app/ai/variant.h"
#include "app/models/webcam.h"
#include "imaging/display_types.h"

namespace quorvel {

class AiPlan {
 public:
  // The variants a variant needs as input, in order.
  static std::vector<AiVariant> dependencies(AiVariant variant);
  // What to start now (at most one variant) so that `target` eventually exists. `existing`
  // says which outputs are on disk, `running` which are being generated; absent is false.
  static std::vector<AiVariant> startNodes(const std::map<AiVariant, bool>& existing,
                                           const std::map<AiVariant, bool>& running, AiVariant target);
};

struct AiTargetSize {
  int width = 0;
  int height = 0;
  bool operator==(const AiTargetSize&) const = default;
};

// The size a variant is generated at for a monitor: the monitor's shape, 3840 on the long
// side for upsample, the input's long side (or 1920 when unknown) for fill; multiples of 8
// within 512..3840.
AiTargetSize aiTargetSize(QSizeF monitor, std::optional<DisplaySize> input, AiVariant variant);
// Where the picture sits inside a generated frame: scaled to fit inside it (its shape kept),
// centred, and the rest padded out for the model to paint.
struct OutpaintPads {
  int innerWidth = 0;
  int innerHeight = 0;
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const OutpaintPads&) const = default;
};
// The pads for a picture of `input` size in a `target` frame; without a known size the picture
// fills the frame. Inner size plus pads is always exactly the target.
OutpaintPads outpaintPads(std::optional<DisplaySize> input, AiTargetSize target);
// 32-bit FNV-1a of the uri's UTF-8 bytes with the top bit cleared: one seed per webcam.
qint64 aiSeedFor(const Webcam& webcam);
// "qvl_" + up to 24 ASCII letters and digits of the webcam's file name ("qvl_cam" when none).
QString aiPrefixFor(const Webcam& webcam);

}  // namespace quorvel

#pragma once
// The day's imaging (day_imaging.h) in the codec's module: a second table beside the one of
// image_vips_module.h, looked up by its own name in the same module.
#include <QString>
#include <functional>

#include "imaging/day_imaging.h"

namespace quorvel::codec {

struct VipsDayOps {
  void (*smallCopy)(const QString& source, const QString& destination, int longSide);
  // `progress` gets 0..100; `cancelled` is asked between steps.
  int (*timeLapse)(const DayImaging::Lapse& lapse, const DayImaging::Progress& progress,
                   const std::function<bool()>& cancelled);
  DayImaging::Framing (*autoFrame)(const QString& source, double aspect);
};

using VipsDayOpsFn = const VipsDayOps* (*)();
inline constexpr const char* kVipsDayOpsName = "quorvel_vips_day_ops";

// Loaded on first call; throws StateError as vipsOps() does.
const VipsDayOps& vipsDayOps();

}  // namespace quorvel::codec

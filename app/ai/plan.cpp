/*
 * Works out which AI step to start next and the figures a run is given: frame size, pads, seed and
 * file-name prefix. For a fill, the pipeline passes the frame from aiTargetSize to outpaintPads
 * with the same input size, so both must see the same picture. Nothing here keeps state between
 * calls, so equal arguments give equal results.
 */
#include "app/ai/plan.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {
bool says(const std::map<AiVariant, bool>& m, AiVariant v) {
  auto it = m.find(v);
  return it != m.end() && it->second;
}
}  // namespace

std::vector<AiVariant> AiPlan::dependencies(AiVariant variant) {
  if (variant == AiVariant::upsample) return {AiVariant::fill};
  return {};
}

std::vector<AiVariant> AiPlan::startNodes(const std::map<AiVariant, bool>& existing,
                                          const std::map<AiVariant, bool>& running, AiVariant target) {
  // Walks back from the wanted variant and ends by the second round, as fill needs nothing. With
  // no output on disk, upsample gives way to fill, which is returned; if that fill is running, the
  // result is empty.
  while (true) {
    // A running fill chains into the upsample by itself.
    if (says(running, target)) return {};
    if (says(existing, target)) return {};
    std::vector<AiVariant> missing;
    for (AiVariant d : dependencies(target))
      if (!says(existing, d)) missing.push_back(d);
    if (missing.empty()) return {target};
    target = missing.front();
  }
}

AiTargetSize aiTargetSize(QSizeF monitor, std::optional<DisplaySize> input, AiVariant variant) {
  const double aspect = monitor.width() / monitor.height();
  double longSide = 3840;
  if (variant == AiVariant::fill) {
    const bool known = input && std::isfinite(input->width) && std::isfinite(input->height) &&
                       std::max(input->width, input->height) > 0;
    longSide = known ? std::max(input->width, input->height) : 1920;
  }
  double w, h;
  if (aspect >= 1) {
    w = longSide;
    h = longSide / aspect;
  } else {
    w = longSide * aspect;
    h = longSide;
  }
  // The clamp comes after the rounding; both bounds are multiples of 8, so the result is one too.
  // A 1000 x 800 input on a 16:9 monitor gives 1000 x 562.5, snapped to 1000 x 560.
  auto snap = [](double v) {
    const double r = std::round(v / 8) * 8;  // std::round rounds halves away from zero
    return int(std::clamp(r, 512.0, 3840.0));
  };
  return {snap(w), snap(h)};
}

OutpaintPads outpaintPads(std::optional<DisplaySize> input, AiTargetSize target) {
  OutpaintPads pads{target.width, target.height, 0, 0, 0, 0};
  if (!input || !std::isfinite(input->width) || !std::isfinite(input->height) || input->width <= 0 ||
      input->height <= 0 || target.width <= 0 || target.height <= 0)
    return pads;
  const double scale = std::min(target.width / input->width, target.height / input->height);
  // Whole pixels, at least one, never past the frame.
  pads.innerWidth = std::clamp(int(std::lround(input->width * scale)), 1, target.width);
  pads.innerHeight = std::clamp(int(std::lround(input->height * scale)), 1, target.height);
  const int padX = target.width - pads.innerWidth, padY = target.height - pads.innerHeight;
  // An odd remainder goes to the right and bottom: 640 x 480 in 1000 x 560 becomes 747 x 560, with
  // pads of 126 and 127.
  pads.left = padX / 2;
  pads.right = padX - pads.left;
  pads.top = padY / 2;
  pads.bottom = padY - pads.top;
  return pads;
}

qint64 aiSeedFor(const Webcam& webcam) {
  quint32 hash = 2166136261u;
  for (const char byte : webcam.uri.toUtf8()) {
    // The cast keeps bytes above 127 from being sign-extended where char is signed, which would
    // change the seed.
    hash ^= quint8(byte);
    hash *= 16777619u;
  }
  return qint64(hash & 2147483647u);
}

QString aiPrefixFor(const Webcam& webcam) {
  static const QRegularExpression notAlnum(QStringLiteral("[^A-Za-z0-9]"));
  QString cleaned = webcam.fileName();
  cleaned.remove(notAlnum);
  cleaned.truncate(24);
  return QStringLiteral("qvl_") + (cleaned.isEmpty() ? QStringLiteral("cam") : cleaned);
}

}  // namespace quorvel

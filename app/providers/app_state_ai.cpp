// AI variant plan, generation pipeline, switches and progress.
#include <QFileInfo>

#include "app/providers/app_state.h"
#include "app/utils/app_paths.h"

namespace quorvel {

std::optional<AiVariant> AppState::preferredVariant() const {
  if (upsampleOn) return AiVariant::upsample;
  if (aspectFillOn) return AiVariant::fill;
  return std::nullopt;
}

QString AppState::nodeKey(AiVariant variant) const {
  return QString::number(selectedIndex) + QLatin1Char(':') + aiVariantText(variant) + QLatin1Char(':') +
         QString::number(monitorIndex);
}

QString AppState::variantFile(const Webcam& webcam, AiVariant variant) const {
  return AppPaths::join(AppPaths::join(AppPaths::dataDir(), QStringLiteral("ai")),
                        webcam.fileName() + QLatin1Char('-') + aiVariantInfix(variant) + QString::number(monitorIndex) +
                            QStringLiteral(".jpg"));
}

Duration AppState::combinedAiDuration() const {
  Duration total{0};
  if (aspectFillOn) {
    auto it = aiDurations.find(AiVariant::fill);
    total += it != aiDurations.end() ? it->second : Duration(std::chrono::seconds(180));
  }
  if (upsampleOn) {
    auto it = aiDurations.find(AiVariant::upsample);
    total += it != aiDurations.end() ? it->second : Duration(std::chrono::seconds(1500));
  }
  return total;
}

// Seam: the generation pipeline arrives with the AI work. Until then no AI switch can be
// turned on from the UI, and a restored switch starts nothing.
// When a generation ends (result or failure) for a key that is no longer current, the
// pipeline calls ensureRefreshPending() so that wallpaper mode's cycle goes on.
void AppState::kickoffVariant() {}
void AppState::startNode(const Webcam&, AiVariant) {}

}  // namespace quorvel

// ---- TEMPORARY (home screen branch): placeholders until the AI switches and progress land.
// They report that nothing runs and change nothing; delete this whole block when the real
// definitions are merged.
namespace quorvel {
void AppState::setAiUpsample(bool) {}
void AppState::setAiAspectFill(bool) {}
bool AppState::upsampleWorking() const { return false; }
bool AppState::aspectFillWorking() const { return false; }
std::optional<QString> AppState::upsampleError() const { return std::nullopt; }
std::optional<QString> AppState::aspectFillError() const { return std::nullopt; }
std::optional<int> AppState::aiQueuePosition() const { return std::nullopt; }
std::optional<double> AppState::aiProgress() const { return std::nullopt; }
}  // namespace quorvel
// ---- END TEMPORARY

// Settings setters.
#include "app/providers/app_state.h"

namespace quorvel {

QCoro::Task<> AppState::setComfyUiServerUrl(QString url) {
  QString normalised = ai::normalizedUrl(url);
  if (normalised.isEmpty()) normalised = ai::normalizedUrl(AppSettings::defaultServerUrl());
  if (normalised == settings_.comfyUiServerUrl) co_return;
  auto alive = aliveFlag();
  // The record is taken over only once it is on disk: after a failed save, saving the same
  // value again must try again rather than find nothing changed.
  const AppSettings next = settings_.copyWith(normalised);
  auto saving = next.save();
  co_await saving;
  if (!*alive) co_return;
  settings_ = next;
  // Runs under way keep the client they started with; the new one starts with no template.
  aiPipeline_.configure(normalised, std::chrono::minutes(settings_.pollTimeout), settings_.workflow);
  notifyListeners();
}

QCoro::Task<> AppState::setMapsApiKey(QString key) {
  const QString trimmed = key.trimmed();
  if (trimmed.isEmpty()) co_return;  // a key can be replaced, not cleared
  if (trimmed == settings_.mapsApiKey) co_return;
  auto alive = aliveFlag();
  const AppSettings next = settings_.copyWith(std::nullopt, trimmed);
  auto saving = next.save();
  co_await saving;
  if (!*alive) co_return;
  settings_ = next;
  mapsApiKey_ = trimmed;
  notifyListeners();
}

}  // namespace quorvel

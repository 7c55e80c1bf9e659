// The user's own places: adding, editing and removing them, and what the desktop got last.
#include "app/providers/app_state.h"
#include "app/services/own_catalogue.h"
#include "app/utils/app_file_reader.h"
#include "app/utils/async.h"
#include "imaging/errors.h"

namespace quorvel {

int AppState::indexOfUri(const QString& uri) const {
  for (int i = 0; i < webcams.size(); ++i)
    if (webcams[i].uri == uri) return i;
  return -1;
}

QString AppState::ownCatalogueNotice() const {
  if (!ownCatalogueError || ownCatalogueNoticeDismissed) return {};
  return QStringLiteral("Your places file could not be read (") + *ownCatalogueError +
         QStringLiteral("); it stays as it is until you add a place, and is then kept as ") +
         asideName(OwnCatalogueFile::path());
}

void AppState::dismissOwnCatalogueNotice() {
  if (ownCatalogueNoticeDismissed) return;
  ownCatalogueNoticeDismissed = true;
  notifyListeners();
}

std::optional<QString> AppState::saveOwnPlaces(QList<Webcam> own, QList<UnusableEntry> unusable) {
  try {
    // A file that could not be read at start is kept beside, never written over.
    OwnCatalogueFile::write(own, unusable, ownCatalogueError.has_value());
  } catch (...) {
    return errorText(std::current_exception());
  }
  ownCatalogueError.reset();
  ownUnusable = std::move(unusable);
  const std::optional<Webcam> before = selected();
  ownWebcams = std::move(own);
  webcams = mergeCatalogues(shippedWebcams, ownWebcams);
  hoveredIndex.reset();
  const int kept = before ? indexOfUri(before->uri) : -1;
  if (kept >= 0) {
    selectedIndex = kept;
    notifyListeners();
    return std::nullopt;
  }
  // The chosen place went: the first place is chosen, and wallpaper mode goes on with it.
  selectedIndex = 0;
  saveState();
  if (webcams.isEmpty()) {
    currentFile.reset();
    status = QStringLiteral("No webcams found in webcams.json");
    notifyListeners();
    return std::nullopt;
  }
  status = QStringLiteral("Selected: ") + webcams[0].label();
  showCurrentPreview();
  notifyListeners();
  if (upsampleOn || aspectFillOn) kickoffVariant();
  startDetached(refreshPreview());
  if (wallpaperMode) startDetached(applyWallpaperForCurrent());
  return std::nullopt;
}

std::optional<QString> AppState::checkNewPlace(Webcam& webcam) const {
  webcam.uri = webcam.uri.trimmed();
  webcam.location = webcam.location.trimmed();
  if (!isWebPictureAddress(webcam.uri)) return QStringLiteral("This is not an http or https address");
  if (indexOfUri(webcam.uri) >= 0) return QStringLiteral("This address is already in the list");
  webcam.own = true;
  webcam.cacheName.clear();
  return std::nullopt;
}

std::optional<QString> AppState::addOwnWebcam(Webcam webcam) {
  if (auto refused = checkNewPlace(webcam)) return refused;
  QList<Webcam> own = ownWebcams;
  own.append(webcam);
  return saveOwnPlaces(std::move(own));
}

std::optional<QString> AppState::editUnusableEntry(int entry, Webcam webcam) {
  if (entry < 0 || entry >= ownUnusable.size()) return QStringLiteral("This entry is no longer in your places file");
  if (auto refused = checkNewPlace(webcam)) return refused;
  QList<UnusableEntry> unusable = ownUnusable;
  unusable.removeAt(entry);
  QList<Webcam> own = ownWebcams;
  own.append(webcam);
  return saveOwnPlaces(std::move(own), std::move(unusable));
}

std::optional<QString> AppState::removeUnusableEntry(int entry) {
  if (entry < 0 || entry >= ownUnusable.size()) return QStringLiteral("This entry is no longer in your places file");
  QList<UnusableEntry> unusable = ownUnusable;
  unusable.removeAt(entry);
  return saveOwnPlaces(ownWebcams, std::move(unusable));
}

namespace {
// The copies of a place kept beside it go when the place is edited or removed: left in the
// file, one would come back as the place at the next start.
QList<UnusableEntry> withoutCopiesOf(QList<UnusableEntry> entries, const QString& uri) {
  entries.removeIf([&](const UnusableEntry& e) { return e.duplicate && e.uri == uri; });
  return entries;
}
}  // namespace

std::optional<QString> AppState::editOwnWebcam(const QString& uri, Webcam webcam) {
  webcam.uri = webcam.uri.trimmed();
  webcam.location = webcam.location.trimmed();
  if (!isWebPictureAddress(webcam.uri)) return QStringLiteral("This is not an http or https address");
  QList<Webcam> own = ownWebcams;
  const auto it = std::find_if(own.begin(), own.end(), [&](const Webcam& w) { return w.uri == uri; });
  if (it == own.end()) return QStringLiteral("This place is not one of yours");
  if (webcam.uri != uri && indexOfUri(webcam.uri) >= 0) return QStringLiteral("This address is already in the list");
  const bool wasSelected = selected() && selected()->uri == uri;
  webcam.own = true;
  webcam.cacheName.clear();
  *it = webcam;
  // The chosen place stays chosen under its new address: the selection is followed by uri.
  if (wasSelected) webcams[selectedIndex].uri = webcam.uri;
  if (auto failed = saveOwnPlaces(std::move(own), withoutCopiesOf(ownUnusable, uri))) {
    if (wasSelected) webcams[selectedIndex].uri = uri;
    return failed;
  }
  if (webcam.uri != uri) {
    // The place keeps its star and its crop under its new address.
    if (isFavourite(uri)) {
      favouriteUris_.replace(favouriteUris_.indexOf(uri), webcam.uri);
      const auto copy = favouritesListeners_;
      for (const auto& entry : copy) entry.fn();
    }
    if (cropCentersByUri.contains(uri)) cropCentersByUri.insert(webcam.uri, cropCentersByUri.take(uri));
    placeHealth.forget(uri);
    saveState();
    if (wasSelected) {
      showCurrentPreview();
      startDetached(refreshPreview());
      if (wallpaperMode) startDetached(applyWallpaperForCurrent());
    }
  }
  notifyListeners();
  return std::nullopt;
}

std::optional<QString> AppState::removeOwnWebcam(const QString& uri) {
  QList<Webcam> own = ownWebcams;
  const auto it = std::find_if(own.cbegin(), own.cend(), [&](const Webcam& w) { return w.uri == uri; });
  if (it == own.cend()) return QStringLiteral("This place is not one of yours");
  const Webcam gone = *it;
  own.removeIf([&](const Webcam& w) { return w.uri == uri; });
  placeHealth.forget(uri);
  if (auto failed = saveOwnPlaces(std::move(own), withoutCopiesOf(ownUnusable, uri))) return failed;
  // Its pictures go with it (a shipped place of the same address keeps them).
  if (indexOfUri(uri) < 0) forgetPlaceFiles(gone);
  return std::nullopt;
}

QString AppState::wallpaperActiveStatus(const Webcam& webcam) const {
  QString text = QStringLiteral("Wallpaper active: ") + webcam.label();
  if (const auto since = placeHealth.frozenSince(webcam.uri, Clock::instance().now()))
    text += QStringLiteral(" · camera not updated since ") + PlaceHealthModel::timeOfDay(*since);
  return text;
}

QString AppState::appliedSignature(const Webcam& webcam) const {
  const QByteArray content = ImageCache::contentId(webcam);
  if (content.isEmpty()) return {};
  QString s =
      webcam.uri + QLatin1Char('|') + QString::fromLatin1(content) + QLatin1Char('|') + QString::number(monitorIndex);
  for (const QSizeF& m : monitors) s += QStringLiteral("|%1x%2").arg(m.width()).arg(m.height());
  for (const Display& d : monitorScreens)
    s += QStringLiteral("|%1@%2,%3,%4x%5")
             .arg(d.name)
             .arg(d.geometry.x())
             .arg(d.geometry.y())
             .arg(d.geometry.width())
             .arg(d.geometry.height());
  const auto centres = cropCentersByUri.value(webcam.uri);
  for (auto it = centres.cbegin(); it != centres.cend(); ++it)
    s += QStringLiteral("|%1:%2,%3").arg(it.key()).arg(it.value().x(), 0, 'g', 17).arg(it.value().y(), 0, 'g', 17);
  return s;
}

}  // namespace quorvel

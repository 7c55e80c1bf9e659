// The user's own places: adding, editing and removing them, and what the desktop got last.
#include "app/providers/app_state.h"
#include "app/services/own_catalogue.h"
#include "app/utils/app_file_reader.h"
#include "app/utils/async.h"
#include "imaging/errors.h"

#include <sys/stat.h>
#include <QFile>

namespace quorvel {

// Compares addresses exactly, so callers trim first. The index holds only until the catalogue is
// merged again.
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
  // The dialog has no field for the place's clock: one written in the file stays.
  if (webcam.timeZone.isEmpty()) webcam.timeZone = it->timeZone;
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
  const Webcam gone = *it;  // NOLINT(performance-unnecessary-copy-initialization): the list changes below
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

namespace {
// A file as the desktop would see it: which file, and which version of it (a file of the app
// is replaced by a rename, never rewritten, so a new version is a new inode or time).
QByteArray fileIdentity(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return QFile::encodeName(path) + ':' + QByteArray::number(qulonglong(st.st_dev)) + ':' +
         QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_size)) + ':' +
         QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

QString signatureOf(const QString& uri, const QByteArray& content, int monitorIndex) {
  return uri + QLatin1Char('|') + QString::fromLatin1(content) + QLatin1Char('|') + QString::number(monitorIndex);
}
}  // namespace

QString AppState::appliedSignature(const Webcam& webcam, const QString& file) const {
  const QByteArray identity = fileIdentity(file);
  if (identity.isEmpty()) return {};
  // The screens, crops and centres as for the plain picture, with the file in place of the
  // download's content.
  QString s = appliedSignature(webcam);
  if (s.isEmpty()) s = signatureOf(webcam.uri, QByteArray(), monitorIndex);
  return s + QStringLiteral("|file=") + QString::fromLocal8Bit(identity);
}

QCoro::Task<> AppState::showOnDesktopOnce(QString signature, QString file) {
  auto alive = alive_;
  if (!signature.isEmpty() && signature == lastAppliedSignature_) co_return;
  co_await showOnDesktop(file);
  if (!*alive) co_return;
  lastAppliedSignature_ = signature;
}

QString AppState::appliedSignature(const Webcam& webcam) const {
  const QByteArray content = ImageCache::contentId(webcam);
  if (content.isEmpty()) return {};
  QString s = signatureOf(webcam.uri, content, monitorIndex);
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

/*
 * Loads the user's own places from a JSON file, saves them back, and folds them into the shipped
 * list. read() hands the raw bytes to parse(), which yields either places or an error text;
 * write() goes the other way through encode(). write() does not test the old file itself: it
 * relies on the caller's flag to move it aside first. mergeCatalogues() then drops repeats and
 * calls uniqueCacheName() where two places would share a cache file.
 */
#include "app/services/own_catalogue.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include "app/utils/app_paths.h"
#include "app/utils/json.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"

namespace quorvel {

QString OwnCatalogueFile::path() { return AppPaths::join(AppPaths::configDir(), QStringLiteral("webcams.json")); }

QString OwnCatalogueFile::unreadablePath() { return path() + QStringLiteral(".unreadable"); }

// The host test matters because a scheme alone is not enough: "http:" passes the scheme check but
// names no server.
bool isWebPictureAddress(const QString& uri) {
  const QUrl url(uri, QUrl::TolerantMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

OwnCatalogue OwnCatalogueFile::parse(const QByteArray& bytes) {
  OwnCatalogue out;
  out.exists = true;
  auto fail = [&out](const QString& why) {
    out.error = why;
    return out;
  };
  // Checked here as well as in read(), which may pass one byte too many: 4194305 bytes against a
  // cap of 4194304 are refused.
  if (bytes.size() > kOwnCatalogueCap) return fail(QStringLiteral("the file is larger than 4 MiB"));
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return fail(QStringLiteral("the file is not UTF-8 text"));
  // A blank file counts as an empty catalogue; the JSON parser would call it invalid.
  if (text.trimmed().isEmpty()) return out;
  const std::string_view view(bytes.constData(), size_t(bytes.size()));
  if (!jsonDepthWithin(view)) return fail(QStringLiteral("the file is nested too deeply"));
  std::optional<Json> doc = tryParseJson(view);
  if (!doc) return fail(QStringLiteral("the file is not valid JSON"));
  // Points into doc, so doc must outlive it. Both a bare array and an object with a "webcams"
  // array are accepted; an object without that key gives null and is refused below.
  const Json* list = &*doc;
  if (doc->is_object()) {
    auto it = doc->find("webcams");
    list = it == doc->end() ? nullptr : &*it;
  }
  if (!list || !list->is_array()) return fail(QStringLiteral("the file holds no list of webcams"));
  QSet<QString> seen;
  try {
    for (const auto& element : *list) {
      if (!element.is_object()) continue;
      Webcam w = Webcam::fromJson(element);
      // An address that could never be fetched, or one listed twice, is left out.
      if (!isWebPictureAddress(w.uri) || seen.contains(w.uri)) continue;
      seen.insert(w.uri);
      w.own = true;
      out.webcams.append(std::move(w));
    }
  } catch (const std::exception& e) {
    // fail() returns out as it stands, so the places read before the bad one must go: an error
    // always comes with an empty list.
    out.webcams.clear();
    return fail(QStringLiteral("a place in it cannot be read"));
  }
  return out;
}

OwnCatalogue OwnCatalogueFile::read() {
  const QString file = path();
  QFile f(file);
  if (!f.exists()) return {};
  if (f.size() > kOwnCatalogueCap) {
    OwnCatalogue out;
    out.exists = true;
    out.error = QStringLiteral("the file is larger than 4 MiB");
    return out;
  }
  if (!f.open(QIODevice::ReadOnly)) {
    OwnCatalogue out;
    out.exists = true;
    out.error = f.errorString();
    return out;
  }
  // Read at most one byte past the cap: a file that grows meanwhile is still refused.
  return parse(f.read(kOwnCatalogueCap + 1));
}

// Neither the own mark nor the cache name is written, since parse() and mergeCatalogues() set them
// anew.
QByteArray OwnCatalogueFile::encode(const QList<Webcam>& own) {
  Json list = Json::array();
  for (const Webcam& w : own) {
    Json place = Json::object();
    place["location"] = w.location.toStdString();
    place["uri"] = w.uri.toStdString();
    place["lat"] = w.lat;
    place["lng"] = w.lng;
    place["range"] = w.range;
    list.push_back(std::move(place));
  }
  Json root = Json::object();
  root["webcams"] = std::move(list);
  return QByteArray::fromStdString(root.dump(2)) + '\n';
}

void OwnCatalogueFile::write(const QList<Webcam>& own, bool currentFileUnreadable) {
  ensureDirectory(AppPaths::configDir());
  const QString file = path();
  if (currentFileUnreadable && QFileInfo::exists(file)) {
    // The user's unreadable file is kept, never overwritten: the newest one wins the name.
    QFile::remove(unreadablePath());
    // QFile::rename does not replace an existing target, hence the removal above. If it fails, the
    // throw comes before the write below, so the file stays where it was.
    if (!QFile::rename(file, unreadablePath()))
      throw FileSystemError(QStringLiteral("Could not keep the unreadable file aside"), file);
  }
  writeFileAtomically(file, encode(own), /*createParents=*/true, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

namespace {
// A plain name that is safe to join to the data folder: no hidden files, no "." or "..".
bool safeFileName(const QString& name) {
  return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && name.size() <= 120 &&
         !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}
}  // namespace

// The same uri gives the same name each time, so the cached copy is found again. The length is at
// most 12 + 1 + 80 = 93 characters. A plain name ".my cam.jpg" becomes "my_cam.jpg" after the
// digest and dash.
QString uniqueCacheName(const Webcam& webcam) {
  const QByteArray digest = QCryptographicHash::hash(webcam.uri.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
  QString plain = webcam.plainFileName();
  QString safe;
  for (const QChar c : plain) {
    const bool keep = c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_');
    safe += keep && c.unicode() < 128 ? c : QLatin1Char('_');
  }
  while (safe.startsWith(QLatin1Char('.'))) safe.remove(0, 1);
  return QString::fromLatin1(digest) + QLatin1Char('-') + safe.left(80);
}

QList<Webcam> mergeCatalogues(const QList<Webcam>& shipped, const QList<Webcam>& own) {
  QList<Webcam> out = shipped;
  QSet<QString> uris;
  for (const Webcam& w : shipped) uris.insert(w.uri);
  QList<Webcam> added;
  for (Webcam w : own) {
    // Own uris join the set too, so a repeat within own is dropped and the first one wins.
    if (uris.contains(w.uri)) continue;
    uris.insert(w.uri);
    w.own = true;
    w.cacheName.clear();
    added.append(std::move(w));
  }
  // How many places use each plain file name, shipped and own together.
  QHash<QString, int> uses;
  // Counting must be complete before any name is given out. With "cam.jpg" used by one shipped and
  // two own places the count is 3, so both own places get a unique name.
  for (const Webcam& w : shipped) ++uses[w.plainFileName()];
  for (const Webcam& w : added) ++uses[w.plainFileName()];
  for (Webcam& w : added) {
    const QString name = w.plainFileName();
    if (uses.value(name) > 1 || !safeFileName(name)) w.cacheName = uniqueCacheName(w);
    out.append(w);
  }
  return out;
}

}  // namespace quorvel

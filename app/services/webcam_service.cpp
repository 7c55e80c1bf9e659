/*
 * Locates a packaged asset by trying an ordered list of paths, and turns the catalogue's JSON into
 * Webcam values. Loading runs from assetCandidatePaths through readFirstAsset, which stops at the
 * first readable UTF-8 file, to parseCatalogue. No result is kept here, and relative candidates
 * depend on the working directory at the time of the call. A missing or malformed catalogue gives
 * an empty list, not an error.
 */
#include "app/services/webcam_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "app/utils/app_file_reader.h"
#include "app/utils/json.h"

namespace quorvel {

using json = nlohmann::ordered_json;

namespace {
// Assets are named "assets/..." as in the source tree; the data folder holds what is inside
// "assets".
QString insideDataDir(const QString& rel) {
  const QString prefix = QStringLiteral("assets/");
  return rel.startsWith(prefix) ? rel.mid(prefix.size()) : rel;
}
}  // namespace

QString WebcamService::dataDirFor(const QString& exeDir) {
  return QDir::cleanPath(exeDir + QStringLiteral("/../share/quorvel-wallpaper"));
}

QStringList WebcamService::assetCandidatePaths(const QString& rel) {
  const QString ui = QString::fromLatin1(kUiProjectFolder);
  const QString bundle = QString::fromLatin1(kBundleAssetDir);
  const QString cwd = QDir::currentPath();
  QString exeDir;
  // Qt needs an application object to know the program's path; without one, the candidates beside
  // the executable are left out.
  const QString exe = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
  if (!exe.isEmpty()) {
    // Symbolic links are followed, so a linked launcher leads to the real installation. The result
    // is empty when the file does not exist, hence the fallback to the unresolved path.
    const QString resolved = QFileInfo(exe).canonicalFilePath();
    exeDir = QFileInfo(resolved.isEmpty() ? exe : resolved).absolutePath();
  }
  QStringList c;
  c << rel;
  c << ui + QLatin1Char('/') + rel;
  c << cwd + QLatin1Char('/') + rel;
  c << cwd + QLatin1Char('/') + ui + QLatin1Char('/') + rel;
  if (!exeDir.isEmpty()) {
    // With exeDir "/usr/bin", "assets/webcams.json" becomes
    // "/usr/share/quorvel-wallpaper/webcams.json".
    c << dataDirFor(exeDir) + QLatin1Char('/') + insideDataDir(rel);
    c << exeDir + QStringLiteral("/../Frameworks/App.framework/Versions/Current/Resources/") + bundle +
             QLatin1Char('/') + rel;
    c << exeDir + QLatin1Char('/') + rel;
  }
  c << QStringLiteral("/opt/quorvel-wallpaper/data/") + bundle + QLatin1Char('/') + rel;
  return c;
}

QStringList WebcamService::candidatePaths() { return assetCandidatePaths(QStringLiteral("assets/webcams.json")); }

QList<Webcam> WebcamService::parseCatalogue(const QByteArray& text) {
  if (QString::fromUtf8(text).trimmed().isEmpty()) return {};
  try {
    // An entry nested too deep is dropped alone; the places beside it stay.
    Json doc = parseJsonDroppingDeepEntries(text);
    // Both {"webcams": [...]} and a bare array are accepted.
    if (doc.is_object()) {
      auto it = doc.find("webcams");
      if (it == doc.end()) return {};
      // Copied out first, because `it` refers into the document being replaced.
      Json list = *it;
      doc = std::move(list);
    }
    if (!doc.is_array()) return {};
    QList<Webcam> out;
    for (const auto& element : doc) {
      if (element.is_object()) out.append(Webcam::fromJson(element));
    }
    return out;
  } catch (...) {
    // One entry that throws discards the places already parsed too, whereas non-object entries are
    // merely skipped.
    return {};
  }
}

std::optional<WebcamService::FoundAsset> WebcamService::readFirstAsset(const QString& relativePath) {
  for (const QString& path : assetCandidatePaths(relativePath)) {
    // A pipe, a device or a huge file in a candidate's place is passed over unread.
    const AppFileRead file = readAppFile(path, kShippedFileCap);
    if (!file.ok()) continue;
    const QByteArray& bytes = file.bytes;
    // decode() is lazy: converting its result to QString does the work, and hasError() means
    // nothing before that.
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)QString(decoder.decode(bytes));
    if (decoder.hasError()) continue;
    return FoundAsset{path, bytes};
  }
  return std::nullopt;
}

QList<Webcam> WebcamService::loadWebcamsSync() {
  // A found but unusable file ends the search.
  const auto found = readFirstAsset(QStringLiteral("assets/webcams.json"));
  return found ? parseCatalogue(found->bytes) : QList<Webcam>{};
}

// With no co_await, reading and parsing block the calling thread.
QCoro::Task<QList<Webcam>> WebcamService::loadWebcams() { co_return loadWebcamsSync(); }

}  // namespace quorvel

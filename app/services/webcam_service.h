#pragma once
// The catalogue file and the one HTTP download of a webcam's picture.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <optional>

#include "app/models/place_health.h"
#include "app/models/webcam.h"
#include "app/utils/download_errors.h"

namespace quorvel {

class WebcamService {
 public:
  // Folder names of the build layout used by the catalogue search.
  static constexpr const char* kUiProjectFolder = "quorvel_wallpaper";
  static constexpr const char* kBundleAssetDir = "app_assets";

  // The catalogue, or an empty list when no usable file is found. Never fails.
  static QCoro::Task<QList<Webcam>> loadWebcams();
  // Synchronous core of loadWebcams.
  static QList<Webcam> loadWebcamsSync();
  // The candidate paths in search order.
  static QStringList candidatePaths();
  // Where a packaged asset ("assets/...") is looked for, in search order: the working
  // directory (plain, the UI project folder, both relative and absolute), the data folder
  // found from the executable, the other layouts beside the executable, the system-wide
  // installation.
  static QStringList assetCandidatePaths(const QString& relativePath);
  // The data folder of an installation (or a build tree laid out like one) whose program
  // lives in exeDir: <exeDir>/../share/quorvel-wallpaper, holding what "assets" holds.
  static QString dataDirFor(const QString& exeDir);
  // The first candidate that exists and reads as UTF-8 text: its path and bytes.
  struct FoundAsset {
    QString path;
    QByteArray bytes;
  };
  static std::optional<FoundAsset> readFirstAsset(const QString& relativePath);
  // Parses catalogue text; empty on any problem.
  static QList<Webcam> parseCatalogue(const QByteArray& text);

  // The validators of a cached copy, sent so that an unchanged picture costs no body.
  struct Validators {
    QByteArray etag;
    QByteArray lastModified;
    bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
  };
  struct Fetched {
    enum class Kind { picture, notModified, failed };
    Kind kind = Kind::failed;
    QByteArray body;         // the picture, for `picture`
    QByteArray contentType;  // as the server named it
    QByteArray etag;         // the answer's validators
    QByteArray lastModified;
    DownloadFailure failure;  // why there is no picture, for `failed`
  };
  // GET of the webcam's uri with the validators (if any) as conditions, saying why when
  // there is no picture. A 200 answer typed as a web page counts as failed. Never fails.
  static QCoro::Task<Fetched> fetch(Webcam webcam, Validators validators = {});
  // GET of the webcam's uri; the body of a 200 answer, or none. Never fails.
  static QCoro::Task<std::optional<QByteArray>> download(Webcam webcam);
};

}  // namespace quorvel

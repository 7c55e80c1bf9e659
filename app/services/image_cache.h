#pragma once
// One file per location in the data directory: reused for 300 s, else downloaded anew.
#include <QCoro/QCoroTask>
#include <QString>

#include "app/models/webcam.h"

namespace quorvel {

class ImageCache {
 public:
  static constexpr int kFreshSeconds = 300;
  // The location's cache file path (data directory + fileName).
  static QString fileFor(const Webcam& webcam);
  // Returns the cache file; fails with a DownloadError ("Failed to download " + uri, and
  // why: no answer, another status, or a body that is no picture within the pixel budget)
  // or a FileSystemError.
  QCoro::Task<QString> getOrDownload(Webcam webcam, bool force = false);
};

}  // namespace quorvel

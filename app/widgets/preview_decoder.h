#pragma once
// The picture behind a crop preview: its upright size read from the file, and the picture
// decoded at the size it is shown, on a worker thread and never beyond the pixel budget. The
// preview widget says which picture and which size it wants; this keeps the decode it has and
// tells when a new one is ready.
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <optional>

#include "imaging/display_types.h"

namespace quorvel {

class PreviewDecoder : public QObject {
  Q_OBJECT
 public:
  explicit PreviewDecoder(QObject* parent = nullptr);

  // Reads the upright size of `path` (modified at `mtime`) without decoding it; answers with
  // sizeRead. A file that cannot be read answers with no size.
  void readSize(const QString& path, qint64 mtime);

  // The picture the preview shows now: `key` changes whenever the file does.
  void setPicture(const QString& path, const QString& key, std::optional<DisplaySize> size);
  // Decodes the picture at `target` device pixels (to be drawn at `dpr`), unless that decode is
  // held or on its way, or the picture failed to decode. When only the size changed (a resize in
  // progress) the decode waits until the size has `settled`.
  void request(QSize target, double dpr, bool settled);

  // Whether there is something to draw: the picture's own decode, or the previous picture's
  // while a picture of the same shape rewritten under the same path is decoded (instead of a
  // black flash).
  bool usable() const;
  const QImage& image() const { return decoded_; }
  int decodeCount() const { return decodeCount_; }

  // The decode itself (any thread): upright, at `target`, within the pixel budget; a null image
  // when the file cannot be decoded.
  static QImage decodeFile(const QString& path, QSize target);

 Q_SIGNALS:
  void sizeRead(const QString& path, qint64 mtime, std::optional<quorvel::DisplaySize> size);
  // A decode finished, with a picture or without.
  void decoded();
  // The preview should say again what it wants: the size has settled, or a decode finished
  // for a picture that is no longer shown.
  void requestAgain(bool settled);

 private:
  void finish(const QString& key, QSize target, double dpr, QImage image);

  QString path_;
  QString key_;
  std::optional<DisplaySize> size_;

  // The picture decoded at the size on screen; keyed by path and modification time.
  QImage decoded_;
  QString decodedKey_;
  std::optional<DisplaySize> decodedPictureSize_;
  QString failedKey_;
  QString pendingKey_;
  QSize pendingSize_;
  QTimer settleDelay_;
  int decodeCount_ = 0;
};

}  // namespace quorvel

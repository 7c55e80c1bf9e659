#pragma once
// One picture made of several: each screen's crop placed where that screen sits in the
// virtual desktop, for desktops that stretch a single picture across all screens.
#include <QCoro/QCoroTask>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

namespace quorvel {

struct ComposePart {
  ComposePart(QString file, QRect place, QRect crop = {}) : file(std::move(file)), place(place), crop(crop) {}
  QString file;  // the picture (parts may share one: it is decoded once)
  QRect place;   // where it goes, in pixels of the virtual desktop
  QRect crop;    // the piece of the upright picture to show there; empty: all of it
};

class ImageCompose {
 public:
  // The smallest rectangle holding every place: the composed picture's extent.
  static QRect bounds(const QList<ComposePart>& parts);
  // Writes a baseline JPEG (Q90, 4:4:4) of bounds(parts)'s size in which each part's piece
  // fills its place (scaled to cover it, the overflow cut evenly); what no place covers is
  // black. Throws
  // ArgumentError for no parts or an empty place, FormatError for a picture that cannot be
  // decoded, FileSystemError when writing fails (an existing destination is then untouched).
  static void composeFileSync(const QList<ComposePart>& parts, const QString& destination);
  // The same off the UI thread.
  static QCoro::Task<> composeFile(QList<ComposePart> parts, QString destination);
  // The same composition on a canvas of `size` from (0, 0), written to `fd` as raw pixels
  // (B, G, R, 255 each, rows from the top) in strips as it is made, never held whole: what
  // an X server of depth 24 takes. Throws as composeFileSync; FileSystemError when `fd`
  // refuses the pixels.
  static void writeRawSync(const QList<ComposePart>& parts, QSize size, int fd);
};

}  // namespace quorvel

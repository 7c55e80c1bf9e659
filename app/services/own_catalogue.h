#pragma once
// The user's own places: "webcams.json" in the configuration folder, in the shipped
// catalogue's format, read through the same parser and merged after the shipped places.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "app/models/webcam.h"

namespace quorvel {

// A larger own catalogue is refused unread (a place is about 150 bytes).
inline constexpr qint64 kOwnCatalogueCap = 4LL * 1024 * 1024;

// An entry of the file that the app cannot use as a place: kept as the user wrote it, byte
// for byte, whenever the app writes the file, until the user edits or removes it.
struct UnusableEntry {
  QByteArray text;   // the entry exactly as it stands in the file
  QString why;       // "the address is not an http or https address", …
  QString location;  // what could be read of it, for the list and for Edit
  QString uri;
  double lat = 0.0;
  double lng = 0.0;
  // It repeats a place listed before it: the place is shown once, this copy is only kept.
  bool duplicate = false;
  bool operator==(const UnusableEntry&) const = default;
};

struct OwnCatalogue {
  QList<Webcam> webcams;  // each marked own, http(s) addresses only, no repeats
  // The entries that are no place the app can use, in the file's order.
  QList<UnusableEntry> unusable;
  std::optional<QString> error;  // why the file could not be read; the places are then empty
  bool exists = false;
};

class OwnCatalogueFile {
 public:
  // ~/.config/quorvel-wallpaper/webcams.json
  static QString path();
  // Where an unreadable file is kept once the user saves places over it.
  static QString unreadablePath();

  // The places in `bytes`, or the reason in words why they cannot be used.
  static OwnCatalogue parse(const QByteArray& bytes);
  // Reads path(); a missing file is an empty catalogue without an error.
  static OwnCatalogue read();
  // Writes `own` whole, atomically, owner-only. When the file on disk is unreadable it is
  // kept beside as unreadablePath() first (or a numbered name beside it, so an earlier
  // unreadable file is never replaced). Throws FileSystemError.
  static void write(const QList<Webcam>& own, const QList<UnusableEntry>& unusable, bool currentFileUnreadable);
  // The file's text for `own`, in the shipped format, followed by the unusable entries as
  // they were written.
  static QByteArray encode(const QList<Webcam>& own, const QList<UnusableEntry>& unusable = {});
};

// Whether `uri` is an http or https address with a host.
bool isWebPictureAddress(const QString& uri);

// The shipped places in order, then the own places whose uri is not already listed. Own
// places whose file name collides with another place's (or is not a safe file name) get a
// unique cache name; the shipped places keep theirs.
QList<Webcam> mergeCatalogues(const QList<Webcam>& shipped, const QList<Webcam>& own);

// The cache name an own place gets when its plain one collides: a short digest of its uri,
// then its file name made safe.
QString uniqueCacheName(const Webcam& webcam);

}  // namespace quorvel

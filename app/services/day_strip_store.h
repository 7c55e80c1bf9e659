#pragma once
// The strip of one place on disk: a folder of small copies under the cache folder
// (<cache>/day/<digest of the address>/), one file per frame, named by its place on the strip
// (DayFrame::fileName). Offered each new picture of the place, it keeps a small copy of the
// first of each five minutes and drops what falls out of the day or of the place's share of
// the cache (app/models/day_strip.h decides which). Time comes from the injected clock.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/models/day_strip.h"
#include "imaging/day_imaging.h"

namespace quorvel {

class DayStripStore {
 public:
  // A day of small copies is about 288 × 40-60 KB.
  static constexpr qint64 kDefaultBudget = 24LL * 1024 * 1024;
  // A small copy is read back whole only up to this size; a larger file is no small copy.
  static constexpr qint64 kSmallCopyCap = 1LL * 1024 * 1024;
  // A downloaded picture is read for its digest only up to this size.
  static constexpr qint64 kPictureCap = 64LL * 1024 * 1024;

  // Makes the small copy of `source` at `destination` (the imaging helper by default).
  using Maker = std::function<QCoro::Task<>(QString source, QString destination)>;

  explicit DayStripStore(QString address, qint64 budgetBytes = kDefaultBudget, Maker maker = {});

  // <cache>/day, and the place's folder in it: a digest of the address, never the address.
  static QString rootFolder();
  static QString folderFor(const QString& address);
  const QString& address() const;
  // Drops the frames older than a day from every place's folder, and the folders left empty:
  // places no longer shown keep nothing past their day. Links are never followed. Returns how
  // many frames went.
  static int sweep(WallTime now);

  // Offers a picture of the place just downloaded; gives the frame when a small copy was kept.
  // A picture not to be kept (the same as the last, or within the same five minutes) gives
  // none, as does one that cannot be read or decoded, and an offer while another is still
  // being made. Throws FileSystemError when the place's folder cannot be had (a link in its
  // place, no room even after dropping every older frame).
  QCoro::Task<std::optional<DayFrame>> offer(QString pictureFile);

  // The frames, oldest first (read from the folder on first use; throws FileSystemError as
  // offer does).
  std::vector<DayFrame> frames();
  QString pathOf(const DayFrame& frame) const;
  // A frame's JPEG, none when it is missing or damaged (the strip shows a gap there).
  std::optional<QByteArray> read(const DayFrame& frame) const;

  // The strip as one looping animation at `destination` (the imaging helper's writer), a
  // damaged frame left out. Gives how many frames it holds; fails as
  // DayImaging::timeLapseFile does (StateError "Stopped" when cancelled, ArgumentError when the
  // strip is empty).
  QCoro::Task<int> saveTimeLapse(QString destination, DayImaging::LapseFormat format,
                                 DayImaging::Progress progress = {}, DayImaging::Cancel cancel = {});
  // "<place> <yyyy-MM-dd>.webp" (or .gif), the place's name made safe as one file name.
  static QString timeLapseName(const QString& placeName, QDate date, DayImaging::LapseFormat format);

  // Said once after frames had to go early for room (the place's share or a full disk).
  std::optional<QString> takeNotice();

 private:
  struct State;
  static QCoro::Task<std::optional<DayFrame>> offerTo(std::shared_ptr<State> state, QString pictureFile);
  std::shared_ptr<State> state_;
};

}  // namespace quorvel

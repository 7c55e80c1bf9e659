/*
 * Keeps small copies of one place's pictures in a folder of their own, mirrored by a strip in
 * memory that is filled from that folder on first use. An offered picture is read, digested, given
 * a place by the strip and copied by the maker; only then does it join the strip, and frames too
 * old or over budget leave both strip and disk. A running offer shares this state with the store,
 * and its busy flag lets one copy be made at a time. Sweeping works on the folders alone, without
 * a strip.
 */
#include "app/services/day_strip_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <limits>

#include "app/platform/clock.h"
#include "app/utils/app_file_reader.h"
#include "app/utils/app_paths.h"
#include "imaging/day_imaging.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"

namespace quorvel {
namespace {

// Twelve hex digits tell a place's pictures apart for a day.
constexpr qsizetype kDigestDigits = 12;

// Checks only the JPEG start marker FF D8 and end marker FF D9; what lies between is not looked
// at. Four bytes is the least that holds both without overlap, and without uchar a signed FF would
// compare as -1.
bool looksWholeJpeg(const QByteArray& b) {
  return b.size() >= 4 && uchar(b[0]) == 0xFF && uchar(b[1]) == 0xD8 && uchar(b[b.size() - 2]) == 0xFF &&
         uchar(b[b.size() - 1]) == 0xD9;
}

}  // namespace

// Held by shared_ptr because offerTo keeps its own copy while it waits for the maker, so the store
// may be destroyed meanwhile.
struct DayStripStore::State {
  QString address;
  QString folder;
  qint64 budget = kDefaultBudget;
  Maker maker;
  std::optional<DayStrip> strip;
  bool busy = false;
  bool shortOfRoom = false;  // frames went early for room since the last notice
  bool noticeSaid = false;

  // The strip is filled as the last step, so when a directory check throws it stays empty and the
  // next call starts over.
  DayStrip& loaded() {
    if (strip) return *strip;
    ensureOwnDirectory(rootFolder(), /*refuseLink=*/true);
    ensureOwnDirectory(folder, /*refuseLink=*/true);
    removeLeftoverTemporaries(folder);
    std::vector<DayFrame> frames;
    // The System filter also lists broken links, pipes and sockets, hence the second test of each
    // entry below.
    const QFileInfoList entries =
        QDir(folder).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : entries) {
      if (info.isSymLink() || !info.isFile()) continue;  // nothing of ours: never followed
      if (auto f = DayFrame::fromFileName(info.fileName())) {
        f->bytes = info.size();
        frames.push_back(*f);
      }
    }
    strip.emplace(std::move(frames));
    return *strip;
  }

  void drop(const std::vector<DayFrame>& frames) const {
    for (const DayFrame& f : frames) QFile::remove(AppPaths::join(folder, f.fileName()));
  }

  // Frames out of the day go; then, oldest first, those beyond the place's share.
  void trim() {
    DayStrip& s = loaded();
    // Two passes tell age from lack of room: with no limit on bytes only age drops a frame, so
    // what the second pass returns went early. Both use the same time, or a frame ageing out
    // between them would count as early.
    const WallTime now = Clock::instance().now();
    drop(s.trim(now, std::numeric_limits<qint64>::max()));
    const std::vector<DayFrame> early = s.trim(now, budget);
    if (!early.empty()) shortOfRoom = true;
    drop(early);
  }
};

DayStripStore::DayStripStore(QString address, qint64 budgetBytes, Maker maker) : state_(std::make_shared<State>()) {
  state_->folder = folderFor(address);
  state_->address = std::move(address);
  state_->budget = budgetBytes;
  state_->maker = maker ? std::move(maker) : Maker([](QString source, QString destination) -> QCoro::Task<> {
    co_await DayImaging::smallCopyFile(source, destination);
  });
}

QString DayStripStore::rootFolder() { return AppPaths::join(AppPaths::dataDir(), QStringLiteral("day")); }

// The same address finds its folder again after a restart. Another hash or another cut would leave
// the existing folders unused until sweep empties them.
QString DayStripStore::folderFor(const QString& address) {
  const QByteArray digest = QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha256).toHex();
  return AppPaths::join(rootFolder(), QString::fromLatin1(digest.left(32)));
}

const QString& DayStripStore::address() const { return state_->address; }

int DayStripStore::sweep(WallTime now) {
  const QString root = rootFolder();
  const QFileInfo rootInfo(root);
  if (rootInfo.isSymLink() || !rootInfo.isDir()) return 0;
  int dropped = 0;
  QDir places(root);
  for (const QFileInfo& place : places.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    if (place.isSymLink()) continue;
    QDir folder(place.absoluteFilePath());
    removeLeftoverTemporaries(folder.path());
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*.jpg")}, QDir::Files | QDir::Hidden)) {
      const auto frame = DayFrame::fromFileName(file.fileName());
      // A frame exactly kWindow old goes too, and only a file really deleted is counted.
      if (frame && frame->at <= now - DayStrip::kWindow && folder.remove(file.fileName())) ++dropped;
    }
    if (folder.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
      places.rmdir(place.fileName());
  }
  return dropped;
}

std::vector<DayFrame> DayStripStore::frames() { return state_->loaded().frames(); }

QString DayStripStore::pathOf(const DayFrame& frame) const { return AppPaths::join(state_->folder, frame.fileName()); }

std::optional<QByteArray> DayStripStore::read(const DayFrame& frame) const {
  const AppFileRead r = readAppFile(pathOf(frame), kSmallCopyCap);
  if (!r.ok() || !looksWholeJpeg(r.bytes)) return std::nullopt;
  return r.bytes;
}

// Neither flag is ever cleared, so one store gives this text at most once.
std::optional<QString> DayStripStore::takeNotice() {
  if (!state_->shortOfRoom || state_->noticeSaid) return std::nullopt;
  state_->noticeSaid = true;
  return QStringLiteral("Short of room for today's pictures: the oldest were dropped");
}

QCoro::Task<int> DayStripStore::saveTimeLapse(QString destination, DayImaging::LapseFormat format,
                                              DayImaging::Progress progress, DayImaging::Cancel cancel) {
  DayImaging::Lapse lapse;
  for (const DayFrame& f : frames()) lapse.frames.append(pathOf(f));
  lapse.destination = std::move(destination);
  lapse.format = format;
  auto writing = DayImaging::timeLapseFile(std::move(lapse), std::move(progress), std::move(cancel));
  co_return co_await std::move(writing);
}

QString DayStripStore::timeLapseName(const QString& placeName, QDate date, DayImaging::LapseFormat format) {
  // Only what every file system and file manager takes: no separators, controls, or the
  // characters Windows refuses (the file may go to a USB stick); runs of them become one space.
  QString safe;
  // "Pier: North/East" becomes "Pier North East": the colon and the blank after it give a single
  // space.
  for (const QChar c : placeName) {
    const bool bad = c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                     QStringLiteral("/\\:*?\"<>|").contains(c) || c.isSpace();
    if (bad) {
      if (!safe.endsWith(QLatin1Char(' '))) safe += QLatin1Char(' ');
    } else {
      safe += c;
    }
  }
  // Never a hidden file.
  while (safe.startsWith(QLatin1Char('.')) || safe.startsWith(QLatin1Char(' '))) safe.remove(0, 1);
  safe = safe.trimmed();
  if (safe.size() > 80) safe = safe.left(80).trimmed();
  if (safe.isEmpty()) safe = QStringLiteral("Webcam");
  const QString suffix = format == DayImaging::LapseFormat::gif ? QStringLiteral(".gif") : QStringLiteral(".webp");
  return safe + QLatin1Char(' ') + date.toString(Qt::ISODate) + suffix;
}

QCoro::Task<std::optional<DayFrame>> DayStripStore::offer(QString pictureFile) {
  return offerTo(state_, std::move(pictureFile));
}

QCoro::Task<std::optional<DayFrame>> DayStripStore::offerTo(std::shared_ptr<State> state, QString pictureFile) {
  // Tested before the reset below, since a running offer holds a reference into state->strip over
  // its co_await, and a reset would leave it dangling.
  if (state->busy) co_return std::nullopt;
  // The cache emptied under a running app: the strip starts again.
  if (state->strip && !QFileInfo(state->folder).isDir()) state->strip.reset();
  DayStrip& strip = state->loaded();
  const AppFileRead picture = readAppFile(pictureFile, kPictureCap);
  if (!picture.ok()) co_return std::nullopt;
  const QByteArray digest =
      QCryptographicHash::hash(picture.bytes, QCryptographicHash::Sha1).toHex().left(kDigestDigits);
  const Clock& clock = Clock::instance();
  const std::optional<WallTime> place = strip.placeFor(clock.now(), clock.steadyNow(), digest);
  if (!place) co_return std::nullopt;

  DayFrame frame{*place, digest, 0};
  const QString destination = AppPaths::join(state->folder, frame.fileName());
  // No co_await lies between the busy test and this line, so no other offer on the same thread
  // slips in. Every way out from here on must clear the flag, or later offers all give none.
  state->busy = true;
  bool made = false;
  // A full disk takes the oldest frames first, until the new one fits or none is left.
  while (!made) {
    std::exception_ptr failure;
    try {
      auto making = state->maker(pictureFile, destination);
      co_await std::move(making);
      made = true;
    } catch (const FileSystemError&) {
      failure = std::current_exception();
    } catch (...) {
      // Not a picture the codec reads: nothing to keep, and nothing else is touched.
      state->busy = false;
      co_return std::nullopt;
    }
    if (made) break;
    // Each failed round gives up one frame, so the loop ends: with three frames and a disk that
    // stays full, the maker is called four times before the error goes to the caller.
    if (strip.frames().empty() || !QFileInfo(state->folder).isDir()) {
      // Read again from the folder at the next offer (made anew if it went).
      state->busy = false;
      state->strip.reset();
      std::rethrow_exception(failure);
    }
    const DayFrame oldest = strip.frames().front();
    strip.remove(oldest);
    state->drop({oldest});
    state->shortOfRoom = true;
  }
  state->busy = false;
  // The size is known only now that the copy exists, and the frame is added before trim so that
  // its bytes count against the budget.
  frame.bytes = QFileInfo(destination).size();
  strip.add(frame, clock.steadyNow());
  state->trim();
  co_return frame;
}

}  // namespace quorvel

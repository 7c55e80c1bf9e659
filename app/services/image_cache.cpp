#include "app/services/image_cache.h"

#include "app/utils/gate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "app/services/webcam_service.h"
#include "app/utils/app_file_reader.h"
#include "app/utils/app_paths.h"
#include "app/utils/download_errors.h"
#include "app/utils/json.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"

namespace quorvel {

namespace {

struct Record {
  QString file;
  QByteArray etag;
  QByteArray lastModified;
  QByteArray sha1;
  std::optional<WallTime> unchangedSince;
};

qint64 toMs(WallTime t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count(); }
WallTime fromMs(qint64 ms) { return WallTime(std::chrono::milliseconds(ms)); }

// The whole validators file; an unreadable one is as good as empty (the next answers are
// then full downloads).
Json readRecordsFromDisk(const QString& path) {
  try {
    const AppFileRead file = readAppFile(path, kValidatorsFileCap);
    if (!file.ok()) return Json::object();
    std::optional<Json> doc = tryParseJson(std::string_view(file.bytes.constData(), size_t(file.bytes.size())));
    if (doc && doc->is_object()) return std::move(*doc);
  } catch (...) {
  }
  return Json::object();
}

// The answers of one batch (a start's downloads, a round of the places' checks) change the
// validators in memory; the file is written once, a moment after the first of them, and at
// quit. Between batches nothing is held: the file is the record.
struct PendingRecords {
  QString path;
  Json all;
  std::unique_ptr<Timer> timer;
};

PendingRecords*& pendingRecords() {
  static PendingRecords* pending = nullptr;
  return pending;
}

void writeRecords(const QString& path, const Json& all) {
  // Losing it costs one full download; not worth a flush.
  writeFileAtomically(path, QByteArray::fromStdString(all.dump()), true, std::nullopt, /*durable=*/false);
}

// The records as they stand: the batch's when one is under way, else the file's (read into
// `scratch`).
const Json& readRecords(Json& scratch) {
  const QString path = ImageCache::validatorsFile();
  if (PendingRecords* pending = pendingRecords(); pending && pending->path == path) return pending->all;
  scratch = readRecordsFromDisk(path);
  return scratch;
}

// The batch's records, to change in place; the first change of a batch reads the file and
// sets the write going.
Json& heldRecords() {
  const QString path = ImageCache::validatorsFile();
  PendingRecords*& pending = pendingRecords();
  if (pending && pending->path != path) ImageCache::flushValidators();
  if (!pending) {
    pending = new PendingRecords{path, readRecordsFromDisk(path), nullptr};
    static bool atQuit = false;
    if (qApp && !atQuit) {
      QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, &ImageCache::flushValidators);
      atQuit = true;
    }
    // From the first change on: a steady stream of answers still writes every few seconds,
    // and a crash loses at most that.
    pending->timer = Clock::instance().singleShot(ImageCache::kValidatorsDelay, [] { ImageCache::flushValidators(); });
  }
  return pending->all;
}

std::optional<Record> recordOf(const Json& all, const QString& uri) {
  auto it = all.find(uri.toStdString());
  if (it == all.end() || !it->is_object()) return std::nullopt;
  auto text = [&](const char* key) -> QByteArray {
    auto m = it->find(key);
    return m != it->end() && m->is_string() ? QByteArray::fromStdString(m->get<std::string>()) : QByteArray();
  };
  Record r;
  r.file = QString::fromUtf8(text("file"));
  r.etag = text("etag");
  r.lastModified = text("last_modified");
  r.sha1 = text("sha1");
  if (auto m = it->find("unchanged_since_ms"); m != it->end() && m->is_number_integer())
    r.unchangedSince = fromMs(m->get<qint64>());
  return r;
}

void storeRecord(const QString& uri, const std::optional<Record>& record) {
  Json& all = heldRecords();
  if (record) {
    Json r = Json::object();
    r["file"] = record->file.toStdString();
    if (!record->etag.isEmpty()) r["etag"] = record->etag.toStdString();
    if (!record->lastModified.isEmpty()) r["last_modified"] = record->lastModified.toStdString();
    r["sha1"] = record->sha1.toStdString();
    if (record->unchangedSince) r["unchanged_since_ms"] = toMs(*record->unchangedSince);
    all[uri.toStdString()] = std::move(r);
  } else {
    all.erase(uri.toStdString());
  }
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); none when it does not read as one.
std::optional<WallTime> httpDate(const QByteArray& text) {
  QDateTime t =
      QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
  if (!t.isValid()) return std::nullopt;
  t.setTimeSpec(Qt::UTC);
  return fromMs(t.toMSecsSinceEpoch());
}

}  // namespace

QString ImageCache::fileFor(const Webcam& webcam) { return AppPaths::join(AppPaths::dataDir(), webcam.fileName()); }

QString ImageCache::validatorsFile() {
  return AppPaths::join(AppPaths::dataDir(), QStringLiteral("cache-validators.json"));
}

QByteArray ImageCache::contentId(const Webcam& webcam) {
  Json scratch;
  const auto r = recordOf(readRecords(scratch), webcam.uri);
  return r && r->file == webcam.fileName() ? r->sha1 : QByteArray();
}

QHash<QString, QString> ImageCache::recordedFiles() {
  QHash<QString, QString> out;
  Json scratch;
  const Json& all = readRecords(scratch);
  for (auto it = all.begin(); it != all.end(); ++it)
    if (const auto r = recordOf(all, QString::fromStdString(it.key())))
      out.insert(QString::fromStdString(it.key()), r->file);
  return out;
}

void ImageCache::forgetRecords(const QStringList& uris) {
  if (uris.isEmpty()) return;
  Json scratch;
  const Json& known = readRecords(scratch);
  bool any = false;
  for (const QString& uri : uris) any = known.contains(uri.toStdString()) || any;
  if (!any) return;
  Json& all = heldRecords();
  for (const QString& uri : uris) all.erase(uri.toStdString());
}

void ImageCache::flushValidators() {
  std::unique_ptr<PendingRecords> pending(pendingRecords());
  pendingRecords() = nullptr;
  if (!pending) return;
  try {
    writeRecords(pending->path, pending->all);
  } catch (...) {
    // Without validators the next answers are full downloads; the pictures are still good.
  }
}

ImageCache::~ImageCache() { flushValidators(); }

struct ImageCache::Gate : quorvel::Gate {};

QCoro::Task<QString> ImageCache::getOrDownload(Webcam webcam, bool force) {
  const auto flights = inFlight_;
  if (const auto under = flights->value(webcam.uri); under && !under->done) {
    // The same picture is on its way (the preview's and the wallpaper's at start): wait for it.
    auto gate = std::make_shared<Gate>();
    under->waiters.push_back(gate);
    co_await GateAwaiter{gate.get()};
    if (under->failure) std::rethrow_exception(under->failure);
    co_return QString(under->file);
  }
  auto flight = std::make_shared<InFlight>();
  flights->insert(webcam.uri, flight);
  try {
    auto fetching = fetchAndStore(webcam, force);
    flight->file = co_await fetching;
  } catch (...) {
    flight->failure = std::current_exception();
  }
  if (flights->value(webcam.uri) == flight) flights->remove(webcam.uri);
  flight->done = true;
  for (const auto& gate : flight->waiters) gate->fire();
  if (flight->failure) std::rethrow_exception(flight->failure);
  co_return QString(flight->file);
}

QCoro::Task<QString> ImageCache::fetchAndStore(Webcam webcam, bool force) {
  ensureDirectory(AppPaths::dataDir());
  ensureDirectory(AppPaths::configDir());
  const QString target = fileFor(webcam);
  const auto report = onOutcome;  // this object may be gone by the time the answer comes

  const QFileInfo info(target);
  const bool hadFile = info.exists();
  if (!force && hadFile) {
    const qint64 nowMs = toMs(Clock::instance().now());
    // Whole seconds, fractions dropped; a time in the future gives a negative age: fresh.
    const qint64 ageSeconds = (nowMs - info.lastModified().toMSecsSinceEpoch()) / 1000;
    if (ageSeconds < kFreshSeconds) co_return target;
  }

  // The copy's validators count only while the copy is there and is the one they describe
  // (two places may have shared a file name once).
  std::optional<Record> record;
  if (hadFile) {
    Json scratch;  // not held over the download
    record = recordOf(readRecords(scratch), webcam.uri);
  }
  if (record && record->file != webcam.fileName()) record.reset();
  WebcamService::Validators validators;
  if (record) validators = {record->etag, record->lastModified};

  auto fetching = WebcamService::fetch(webcam, validators);
  const WebcamService::Fetched fetched = co_await fetching;
  CacheOutcome outcome;
  outcome.uri = webcam.uri;
  outcome.at = Clock::instance().now();

  if (fetched.kind == WebcamService::Fetched::Kind::notModified && record && QFileInfo::exists(target)) {
    // The same picture: the copy stays and counts as downloaded now.
    QFile copy(target);
    if (copy.open(QIODevice::ReadWrite))
      copy.setFileTime(QDateTime::fromMSecsSinceEpoch(toMs(outcome.at)), QFileDevice::FileModificationTime);
    outcome.notModified = true;
    outcome.pictureTime = httpDate(record->lastModified);
    outcome.unchangedSince = record->unchangedSince.value_or(outcome.at);
    if (!record->unchangedSince) {
      record->unchangedSince = outcome.at;
      storeRecord(webcam.uri, record);
    }
    if (report) report(outcome);
    co_return target;
  }

  // A web page or a picture no one can decode never becomes the cache file: it would stand
  // for the place for five minutes and fail every reader that came to it.
  std::optional<DownloadFailure> refused;
  if (fetched.kind == WebcamService::Fetched::Kind::notModified)
    refused = DownloadFailure{DownloadFailure::Kind::notModifiedWithoutCopy, 0, {}};
  else if (fetched.kind != WebcamService::Fetched::Kind::picture)
    refused = fetched.failure;
  else
    refused = checkPictureBytes(fetched.body, fetched.contentType);
  if (refused) {
    // Not forced, a stale copy goes with the failure, as it would have gone before the
    // download; forced, the previous picture stays.
    if (!force && hadFile) {
      QFile stale(target);
      if (stale.exists() && !stale.remove())
        throw FileSystemError(QStringLiteral("Deletion failed: ") + stale.errorString(), target);
      storeRecord(webcam.uri, std::nullopt);
    }
    outcome.failure = refused;
    if (report) report(outcome);
    throw DownloadError(webcam.uri, *refused);
  }

  const QByteArray sha1 = QCryptographicHash::hash(fetched.body, QCryptographicHash::Sha1).toHex();
  const bool same = record && ((!fetched.etag.isEmpty() && fetched.etag == record->etag) || sha1 == record->sha1);
  const std::optional<WallTime> serverTime = httpDate(fetched.lastModified);
  outcome.pictureTime = serverTime.value_or(outcome.at);
  if (same && record->unchangedSince)
    outcome.unchangedSince = *record->unchangedSince;
  else
    outcome.unchangedSince = serverTime && *serverTime <= outcome.at ? *serverTime : outcome.at;
  // Replaced in one rename: a reader never sees half a picture. Not flushed to disk: it is
  // downloaded again when stale, and a flush every cycle costs time and a disk wake-up.
  writeFileAtomically(target, fetched.body, /*createParents=*/true, std::nullopt, /*durable=*/false);
  try {
    storeRecord(webcam.uri,
                Record{webcam.fileName(), fetched.etag, fetched.lastModified, sha1, outcome.unchangedSince});
  } catch (...) {
    // Without validators the next answer is a full download; the picture is still good.
  }
  if (report) report(outcome);
  co_return target;
}

}  // namespace quorvel

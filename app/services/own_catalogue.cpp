/*
 * Reads the user's own webcams from webcams.json, writes them back and joins them to the shipped
 * places. Parsing sorts the entries into usable places and unusable ones with a reason, while a
 * second scan over the same bytes finds where each entry stands, so that encoding can put the
 * unusable ones back as they were written. An error about the whole file leaves both lists empty;
 * the writer must be told of it, as the old file is then put aside first. Merging gives an own
 * place a different cache file name where its plain one would clash or cannot be used.
 */
#include "app/services/own_catalogue.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>
#include <cstring>

#include <sys/stat.h>

#include "app/utils/app_file_reader.h"
#include "app/utils/app_paths.h"
#include "app/utils/json.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"

namespace quorvel {

QString OwnCatalogueFile::path() { return AppPaths::join(AppPaths::configDir(), QStringLiteral("webcams.json")); }

QString OwnCatalogueFile::unreadablePath() { return path() + QStringLiteral(".unreadable"); }

bool isWebPictureAddress(const QString& uri) {
  const QUrl url(uri, QUrl::TolerantMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

namespace {

// ---- Where each entry stands in the text -------------------------------------------------
// A flat scan over text the parser has accepted already, so that an entry the app cannot use
// can be written back exactly as the user wrote it.

using Span = std::pair<size_t, size_t>;  // [begin, end)

size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// Past the string that opens at t[i] == '"'.
size_t skipString(std::string_view t, size_t i) {
  // A backslash takes the next character with it, so an escaped quote does not end the string: for
  // "a\"b" the scan starts at 0 and returns 6, just past the last quote.
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\')
      ++i;
    else if (t[i] == '"')
      return i + 1;
  }
  return t.size();
}

// Past the value that starts at t[i].
size_t skipValue(std::string_view t, size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return skipString(t, i);
  if (t[i] == '[' || t[i] == '{') {
    // Both kinds of bracket share one count, which is enough because the parser has already
    // matched them. Strings are passed whole, or the bracket inside ["]"] would end the array too
    // early.
    int depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = skipString(t, i);
        continue;
      }
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') --depth;
      ++i;
      if (depth == 0) break;
    }
    return i;
  }
  while (i < t.size() && !std::strchr(",]} \t\r\n", t[i])) ++i;
  return i;
}

// The spans of the list's entries: the top-level array's, or those of the array the
// top-level object's "webcams" member holds (the last one, as the parser keeps it).
std::optional<QList<Span>> entrySpans(std::string_view t) {
  // The parser passes over a byte order mark; so does the scan.
  size_t i = skipSpace(t, t.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0);
  if (i >= t.size()) return std::nullopt;
  std::optional<size_t> list;
  if (t[i] == '[') {
    list = i;
  } else if (t[i] == '{') {
    i = skipSpace(t, i + 1);
    while (i < t.size() && t[i] == '"') {
      const size_t keyEnd = skipString(t, i);
      const std::optional<Json> key = tryParseJson(t.substr(i, keyEnd - i));
      i = skipSpace(t, keyEnd);
      if (i >= t.size() || t[i] != ':') return std::nullopt;
      i = skipSpace(t, i + 1);
      if (key && key->is_string() && key->get<std::string>() == "webcams") list = i;
      i = skipSpace(t, skipValue(t, i));
      if (i < t.size() && t[i] == ',') i = skipSpace(t, i + 1);
    }
  }
  if (!list || *list >= t.size() || t[*list] != '[') return std::nullopt;
  // For {"webcams": [1, 2]} the list opens at 12 and the spans are [13, 14) and [16, 17). The loop
  // counts on well-formed text to move on, so call this only after the parser has accepted it.
  QList<Span> spans;
  i = skipSpace(t, *list + 1);
  while (i < t.size() && t[i] != ']') {
    const size_t end = skipValue(t, i);
    spans.append({i, end});
    i = skipSpace(t, end);
    if (i < t.size() && t[i] == ',') i = skipSpace(t, i + 1);
  }
  return spans;
}

// Meant for an address isWebPictureAddress has refused: it gives a reason whatever it is handed,
// and the last one is simply what remains once the scheme is http or https.
QString addressProblem(const QString& uri) {
  const QUrl url(uri, QUrl::TolerantMode);
  const QString scheme = url.scheme().toLower();
  if (scheme.isEmpty()) return QStringLiteral("the address does not start with http:// or https://");
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    return QStringLiteral("the address is not http or https (\"") + scheme.left(20) + QStringLiteral(":\")");
  return QStringLiteral("the address names no server");
}

}  // namespace

OwnCatalogue OwnCatalogueFile::parse(const QByteArray& bytes) {
  OwnCatalogue out;
  out.exists = true;
  // Used only before the first entry is sorted, so a result with an error holds no places and no
  // unusable entries.
  auto fail = [&out](const QString& why) {
    out.error = why;
    return out;
  };
  if (bytes.size() > kOwnCatalogueCap) return fail(QStringLiteral("it is larger than 4 MiB"));
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return fail(QStringLiteral("it is not UTF-8 text"));
  if (text.trimmed().isEmpty()) return out;
  // The parser and the span scan both work on the raw bytes; the decoded text serves only the
  // UTF-8 and blank tests, and its offsets would differ after any non-ASCII character.
  const std::string_view view(bytes.constData(), size_t(bytes.size()));
  if (!jsonDepthWithin(view)) return fail(QStringLiteral("it is nested too deeply"));
  std::optional<Json> doc = tryParseJson(view);
  if (!doc) return fail(QStringLiteral("it is not valid JSON"));
  const Json* list = &*doc;
  if (doc->is_object()) {
    auto it = doc->find("webcams");
    list = it == doc->end() ? nullptr : &*it;
  }
  if (!list || !list->is_array()) return fail(QStringLiteral("it holds no list of webcams"));
  std::optional<QList<Span>> spans = entrySpans(view);
  // Spans are matched to entries by position, so a differing count makes them all useless; each
  // entry's text then comes from dump(), with the same content but not the user's spacing.
  if (spans && spans->size() != qsizetype(list->size())) spans.reset();
  QSet<QString> seen;
  for (size_t i = 0; i < list->size(); ++i) {
    const Json& element = (*list)[i];
    UnusableEntry entry;
    entry.text = spans ? QByteArray(bytes.constData() + (*spans)[qsizetype(i)].first,
                                    qsizetype((*spans)[qsizetype(i)].second - (*spans)[qsizetype(i)].first))
                       : QByteArray::fromStdString(element.dump());
    // Moves entry away, so its fields, the duplicate flag among them, must be set before the call,
    // and it may be called once per entry.
    auto keep = [&](QString why) {
      entry.why = std::move(why);
      out.unusable.append(std::move(entry));
    };
    if (!element.is_object()) {
      keep(QStringLiteral("it is not a place (a place is written in braces)"));
      continue;
    }
    Webcam w;
    try {
      w = Webcam::fromJson(element);
    } catch (const std::exception&) {
      keep(QStringLiteral("it cannot be read"));
      continue;
    }
    entry.location = w.location;
    entry.uri = w.uri;
    entry.lat = w.lat;
    entry.lng = w.lng;
    if (w.uri.isEmpty()) {
      keep(QStringLiteral("it has no address (\"uri\")"));
    } else if (!isWebPictureAddress(w.uri)) {
      keep(addressProblem(w.uri));
    } else if (seen.contains(w.uri)) {
      entry.duplicate = true;
      keep(QStringLiteral("the address is listed twice"));
    } else {
      seen.insert(w.uri);
      w.own = true;
      out.webcams.append(std::move(w));
    }
  }
  return out;
}

// A missing file is no error, while one that cannot be read is marked as existing and carries the
// reason.
OwnCatalogue OwnCatalogueFile::read() {
  const AppFileRead file = readAppFile(path(), kOwnCatalogueCap);
  if (file.outcome == AppFileRead::Outcome::missing) return {};
  if (!file.ok()) {
    OwnCatalogue out;
    out.exists = true;
    out.error = file.why;
    return out;
  }
  return parse(file.bytes);
}

QByteArray OwnCatalogueFile::encode(const QList<Webcam>& own, const QList<UnusableEntry>& unusable) {
  // The shipped format as the JSON library indents it, entries four spaces in.
  QList<QByteArray> entries;
  // These are the only members written for a usable place; a new field has to be added here too,
  // or the next rewrite drops it.
  for (const Webcam& w : own) {
    Json place = Json::object();
    place["location"] = w.location.toStdString();
    place["uri"] = w.uri.toStdString();
    place["lat"] = w.lat;
    place["lng"] = w.lng;
    place["range"] = w.range;
    // Kept as the user wrote it, so a rewrite never loses the place's clock.
    if (!w.timeZone.isEmpty()) place["time_zone"] = w.timeZone.toStdString();
    // Line breaks inside a value are escaped by dump, so this indents the layout and leaves the
    // user's text alone.
    entries.append(QByteArray::fromStdString(place.dump(2)).replace('\n', "\n    "));
  }
  // Placed after the usable places, so that an entry marked as a duplicate still comes second when
  // the file is read again.
  for (const UnusableEntry& e : unusable) entries.append(e.text);
  QByteArray out = "{\n  \"webcams\": [";
  for (qsizetype i = 0; i < entries.size(); ++i) out += (i ? ",\n    " : "\n    ") + entries[i];
  out += entries.isEmpty() ? "]" : "\n  ]";
  return out + "\n}\n";
}

void OwnCatalogueFile::write(const QList<Webcam>& own, const QList<UnusableEntry>& unusable,
                             bool currentFileUnreadable) {
  ensureDirectory(AppPaths::configDir());
  const QString file = path();
  if (currentFileUnreadable) {
    // The user's unreadable file is kept, never overwritten, nor an earlier one.
    struct stat st;
    // lstat looks at the name itself, so even a link to nowhere is put aside. If that fails, the
    // throw comes before anything is written.
    if (::lstat(QFile::encodeName(file).constData(), &st) == 0 && !keepAside(file))
      throw FileSystemError(QStringLiteral("Could not keep the unreadable file aside"), file);
  }
  writeFileAtomically(file, encode(own, unusable), /*createParents=*/true,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

namespace {
// A plain name that is safe to join to the data folder: no hidden files, no "." or "..".
bool safeFileName(const QString& name) {
  return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && name.size() <= 120 &&
         !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}
}  // namespace

// The digest of the address keeps places with equal plain names apart and stays the same from run
// to run. Other characters become underscores, "köln cam.jpg" giving "k_ln_cam.jpg", and the
// result has at most 12 + 1 + 80 = 93 characters.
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
    if (uris.contains(w.uri)) continue;
    uris.insert(w.uri);
    w.own = true;
    // The name is decided afresh at each merge, so a place gets its plain name back once a clash
    // is gone.
    w.cacheName.clear();
    added.append(std::move(w));
  }
  // How many places use each plain file name, shipped and own together.
  QHash<QString, int> uses;
  // All uses are counted before any name is given. With one shipped and two own places at
  // "cam.jpg" the count is 3: both own places get a digest name, and the shipped one keeps its
  // file.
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

#include "app/models/webcam.h"

#include <QRegularExpression>

#include <cmath>
#include <nlohmann/json.hpp>

namespace quorvel {

using json = nlohmann::ordered_json;

QString Webcam::fileName() const { return cacheName.isEmpty() ? plainFileName() : cacheName; }

QString Webcam::plainFileName() const {
  const int slash = uri.lastIndexOf(QLatin1Char('/'));
  const QString last = slash < 0 ? uri : uri.mid(slash + 1);
  return last.isEmpty() ? QStringLiteral("webcam.jpg") : last;
}

QString shownName(const QString& name) {
  if (name.size() <= kShownNameLength) return name;
  qsizetype cut = kShownNameLength - 1;
  if (name.at(cut - 1).isHighSurrogate()) --cut;
  return name.left(cut) + QChar(0x2026);
}

QString Webcam::label() const { return shownName(location.isEmpty() ? uri : location); }

QString jsonTextForm(const json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_number_float()) {
    // Shortest form that reads back, with ".0" for whole numbers, as numbers print in JSON.
    const double d = value.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return QString::number(d, 'f', 1);
    return QString::number(d, 'g', 17);
  }
  return QString::fromStdString(value.dump());
}

namespace {
const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

QString trimmedText(const json* v) { return v ? jsonTextForm(*v).trimmed() : QString(); }

// Accepts plain decimal reals with optional sign, fraction and exponent. Not-a-number and
// infinities (spelt out, or out of range) are no position and no distance: unparsable.
std::optional<double> parseReal(const QString& text) {
  bool ok = false;
  const double d = text.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}
}  // namespace

double Webcam::toDouble(const json* value) {
  const QString text = trimmedText(value);
  return parseReal(text).value_or(0.0);
}

std::optional<qint64> Webcam::toInt(const json* value) {
  if (!value) return std::nullopt;
  const QString text = trimmedText(value);
  if (text.isEmpty()) return std::nullopt;
  bool ok = false;
  const qint64 n = text.toLongLong(&ok);
  if (ok) return n;
  auto d = parseReal(text);
  if (!d || std::fabs(*d) > 9.2e18) return std::nullopt;
  return qint64(std::round(*d));  // halves away from zero
}

Webcam Webcam::fromJson(const json& object) {
  Webcam w;
  w.location = trimmedText(member(object, "location"));
  w.uri = trimmedText(member(object, "uri"));
  w.lat = toDouble(member(object, "lat"));
  w.lng = toDouble(member(object, "lng"));
  w.range = toInt(member(object, "range")).value_or(2500);
  // Only what can be a zone name is kept; anything else means "not known".
  static const QRegularExpression zoneName(QStringLiteral("^[A-Za-z][A-Za-z0-9_+\\-]*(/[A-Za-z0-9_+\\-]+){0,2}$"));
  if (const QString zone = trimmedText(member(object, "time_zone"));
      zone.size() <= 64 && zoneName.match(zone).hasMatch())
    w.timeZone = zone;
  return w;
}

}  // namespace quorvel

#pragma once
// One location of the catalogue.
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace quorvel {

// How much of a place's name the window shows: a name pasted by mistake (a megabyte of it)
// must not be laid out again at every tick of the countdown.
inline constexpr int kShownNameLength = 256;
// `name` cut to kShownNameLength characters with "…" (never inside a surrogate pair).
QString shownName(const QString& name);

struct Webcam {
  QString location;
  QString uri;  // the image address; also the location's identity in the state file
  double lat = 0.0;
  double lng = 0.0;
  qint64 range = 2500;
  // The place's clock ("time_zone", an IANA name such as "Europe/Vienna"); empty when not known,
  // and then its times are said in the user's clock only.
  QString timeZone{};
  // One of the user's own places (from the configuration folder), not a shipped one.
  bool own = false;
  // The cache file name when the plain one is taken by another place; empty otherwise.
  QString cacheName{};

  // The name of the place's cache file: cacheName when set, else plainFileName().
  QString fileName() const;
  // Last "/"-segment of uri (query kept), or "webcam.jpg" when that is empty.
  QString plainFileName() const;
  // location, or uri when location is empty, as shown: cut by shownName (the stored text
  // stays whole).
  QString label() const;

  static Webcam fromJson(const nlohmann::ordered_json& object);
  static std::optional<qint64> toInt(const nlohmann::ordered_json* value);
  static double toDouble(const nlohmann::ordered_json* value);

  bool operator==(const Webcam&) const = default;
};

// A JSON value's text form (strings unquoted, null as "null").
QString jsonTextForm(const nlohmann::ordered_json& value);

}  // namespace quorvel

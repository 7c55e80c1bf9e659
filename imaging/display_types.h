#pragma once
// A picture's or monitor's size in pixels.
#include <QHashFunctions>
#include <QString>
#include <cmath>
#include <functional>

namespace quorvel {

struct DisplaySize {
  double width = 0;
  double height = 0;

  // NaN is never equal to anything, so equality follows the doubles.
  bool operator==(const DisplaySize& o) const { return width == o.width && height == o.height; }
  // "1920x1080": each side's integer part, truncated toward zero.
  QString toString() const {
    auto part = [](double v) {
      if (!std::isfinite(v)) return QString::number(v);
      return QString::number(static_cast<long long>(std::trunc(v)));
    };
    return part(width) + QLatin1Char('x') + part(height);
  }
};

inline size_t qHash(const DisplaySize& s, size_t seed = 0) {
  // 0.0 and -0.0 are equal, so they must hash alike.
  const double w = s.width == 0 ? 0.0 : s.width;
  const double h = s.height == 0 ? 0.0 : s.height;
  return qHashMulti(seed, w, h);
}

}  // namespace quorvel

template <>
struct std::hash<quorvel::DisplaySize> {
  size_t operator()(const quorvel::DisplaySize& s) const noexcept { return quorvel::qHash(s); }
};

#include "imaging/errors.h"

#include <QRegularExpression>

namespace quorvel {

StateError::StateError(const QString& message) : std::runtime_error(message.toStdString()) {}
FormatError::FormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
TimeoutError::TimeoutError(const QString& message, std::optional<std::chrono::microseconds> limit)
    : std::runtime_error(message.toStdString()), limit_(limit) {}
FileSystemError::FileSystemError(const QString& message, const QString& path)
    : std::runtime_error((message + QStringLiteral(", path = '") + path + QStringLiteral("'")).toStdString()),
      message_(message),
      path_(path) {}
ArgumentError::ArgumentError(const QString& message) : std::invalid_argument(message.toStdString()) {}

QString maskSecrets(const QString& text) {
  // A scheme, "//", then the user part up to the last "@" before the host (a password may
  // hold an "@" of its own).
  static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s]*@"));
  if (!text.contains(QLatin1Char('@'))) return text;
  QString out = text;
  out.replace(userInfo, QStringLiteral("\\1\u2022\u2022\u2022@"));
  return out;
}

namespace {
QString unmaskedErrorText(const std::exception& e) {
  if (auto* s = dynamic_cast<const StateError*>(&e)) return QStringLiteral("Bad state: ") + s->message();
  if (auto* f = dynamic_cast<const FormatError*>(&e)) return QStringLiteral("FormatException: ") + f->message();
  if (auto* t = dynamic_cast<const TimeoutError*>(&e)) {
    if (!t->limit()) return QStringLiteral("TimeoutException: ") + t->message();
    const long long us = t->limit()->count();
    const long long h = us / 3'600'000'000LL, m = us / 60'000'000LL % 60, s = us / 1'000'000 % 60, f = us % 1'000'000;
    return QStringLiteral("TimeoutException after %1:%2:%3.%4: ")
               .arg(h)
               .arg(m, 2, 10, QLatin1Char('0'))
               .arg(s, 2, 10, QLatin1Char('0'))
               .arg(f, 6, 10, QLatin1Char('0')) +
           t->message();
  }
  if (dynamic_cast<const FileSystemError*>(&e))
    return QStringLiteral("FileSystemException: ") + QString::fromUtf8(e.what());
  if (auto* a = dynamic_cast<const ArgumentError*>(&e)) return QStringLiteral("Invalid argument(s): ") + a->message();
  return QString::fromUtf8(e.what());
}
}  // namespace

QString errorText(const std::exception& e) { return maskSecrets(unmaskedErrorText(e)); }

QString errorText(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return errorText(ex);
  } catch (...) {
  }
  return QStringLiteral("Unknown error");
}

}  // namespace quorvel

#include "imaging/errors.h"

#include <QRegularExpression>

#include "imaging/failure.h"

namespace quorvel {

StateError::StateError(const QString& message) : std::runtime_error(message.toStdString()) {}
FormatError::FormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
TimeoutError::TimeoutError(const QString& message, std::optional<std::chrono::microseconds> limit)
    : std::runtime_error(message.toStdString()), limit_(limit) {}
// what() carries message and path together, so the bare message needs its own field; errorText
// prints what() to show both.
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

QString errorText(const std::exception& e) { return maskSecrets(causeWords(failureOf(e))); }

QString errorText(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return errorText(ex);
  } catch (...) {
  }
  return maskSecrets(causeWords(Failure{}));
}

}  // namespace quorvel

/*
 * Builds the app's exception types and turns exceptions into display text. The constructors pass
 * the message to the standard base class as UTF-8, and errorText tests the concrete type to pick a
 * prefix.
 */
#include "app/utils/errors.h"

#include "engine/method_channel.h"

namespace quorvel {

StateError::StateError(const QString& message) : std::runtime_error(message.toStdString()) {}
FormatError::FormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
TimeoutError::TimeoutError(const QString& message) : std::runtime_error(message.toStdString()) {}
FileSystemError::FileSystemError(const QString& message, const QString& path)
    : std::runtime_error((message + QStringLiteral(", path = '") + path + QStringLiteral("'")).toStdString()),
      message_(message),
      path_(path) {}
ArgumentError::ArgumentError(const QString& message) : std::invalid_argument(message.toStdString()) {}

QString errorText(const std::exception& e) {
  if (auto* s = dynamic_cast<const StateError*>(&e)) return QStringLiteral("Bad state: ") + s->message();
  if (auto* f = dynamic_cast<const FormatError*>(&e)) return QStringLiteral("FormatException: ") + f->message();
  if (auto* t = dynamic_cast<const TimeoutError*>(&e)) return QStringLiteral("TimeoutException: ") + t->message();
  // Uses what() because it includes the path, which message_ leaves out: "Creation failed" for /a
  // reads "FileSystemException: Creation failed, path = '/a'".
  if (dynamic_cast<const FileSystemError*>(&e)) return QStringLiteral("FileSystemException: ") + QString::fromUtf8(e.what());
  if (auto* a = dynamic_cast<const ArgumentError*>(&e)) return QStringLiteral("Invalid argument(s): ") + a->message();
  // Other exceptions show their own text without a prefix.
  return QString::fromUtf8(e.what());
}

QString errorText(std::exception_ptr e) {
  try {
    // A null pointer throws nothing and, like an exception not derived from std::exception, ends
    // at "Unknown error".
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return errorText(ex);
  } catch (...) {
  }
  return QStringLiteral("Unknown error");
}

}  // namespace quorvel

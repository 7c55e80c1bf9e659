#pragma once
// The app's failure types and the one helper that turns any failure into the text that
// status lines show.
#include <QString>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace quorvel {

// A failure of the app's own logic; its text form is "Bad state: " + message.
class StateError : public std::runtime_error {
 public:
  explicit StateError(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

// Input that is not in the expected format; text form "FormatException: " + message.
class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

// A time limit ran out; text form "TimeoutException: " + message, or, when the limit is
// given, "TimeoutException after H:MM:SS.ffffff: " + message.
class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(const QString& message, std::optional<std::chrono::microseconds> limit = std::nullopt);
  QString message() const { return QString::fromUtf8(what()); }
  std::optional<std::chrono::microseconds> limit() const { return limit_; }

 private:
  std::optional<std::chrono::microseconds> limit_;
};

// A file-system operation failed; text form "FileSystemException: " + message + path.
class FileSystemError : public std::runtime_error {
 public:
  FileSystemError(const QString& message, const QString& path);
  QString message() const { return message_; }
  QString path() const { return path_; }

 private:
  QString message_;
  QString path_;
};

// A bad argument; text form "Invalid argument(s): " + message.
class ArgumentError : public std::invalid_argument {
 public:
  explicit ArgumentError(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

// The text form of a failure, as status lines show it.
// `text` with the user and password of every address in it ("https://user:secret@host/…")
// replaced by "•••", as every text shown or logged must be; the stored address keeps them.
QString maskSecrets(const QString& text);
// The text a failure shows, its addresses masked.
QString errorText(const std::exception& e);
QString errorText(std::exception_ptr e);

}  // namespace quorvel

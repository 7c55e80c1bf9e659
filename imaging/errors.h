#pragma once
// The app's failure types. What a user reads about one is composed in imaging/failure.h;
// errorText is its short form.
#include <QString>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace quorvel {

// A failure of the app's own logic; its message is plain words.
class StateError : public std::runtime_error {
 public:
  explicit StateError(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

// Input that is not in the expected format.
class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

// A time limit ran out (the limit, when known, is said as "2 minutes").
class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(const QString& message, std::optional<std::chrono::microseconds> limit = std::nullopt);
  QString message() const { return QString::fromUtf8(what()); }
  std::optional<std::chrono::microseconds> limit() const { return limit_; }

 private:
  std::optional<std::chrono::microseconds> limit_;
};

// A file-system operation failed on `path`.
class FileSystemError : public std::runtime_error {
 public:
  FileSystemError(const QString& message, const QString& path);
  QString message() const { return message_; }
  QString path() const { return path_; }

 private:
  QString message_;
  QString path_;
};

// A bad argument: the app asked itself for something impossible.
class ArgumentError : public std::invalid_argument {
 public:
  explicit ArgumentError(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

// `text` with the user and password of every address in it ("https://user:secret@host/…")
// replaced by "•••", as every text shown or logged must be; the stored address keeps them.
QString maskSecrets(const QString& text);
// The cause of a failure in words (failure.h's causeWords), its addresses masked: what the
// status line, tooltips and notifications say after "what failed: ".
QString errorText(const std::exception& e);
QString errorText(const std::exception_ptr& e);

}  // namespace quorvel

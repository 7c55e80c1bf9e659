#pragma once
// The one way the app reads its own files (state, settings, validators, places, workflows,
// the shipped catalogue): only a regular file (a link to one is fine) is read, never more
// than its cap, and never in a way that blocks: a named pipe, a device, a socket or a folder
// at the name is refused without waiting for a writer or reading an endless stream.
#include <QByteArray>
#include <QString>
#include <optional>

namespace quorvel {

// The caps of the app's own files (the places file's and a workflow's stand beside their
// readers: kOwnCatalogueCap, kMaxWorkflowFileBytes).
inline constexpr qint64 kStateFileCap = 1LL * 1024 * 1024;
inline constexpr qint64 kSettingsFileCap = 256LL * 1024;
inline constexpr qint64 kValidatorsFileCap = 4LL * 1024 * 1024;
// The shipped catalogue and workflow template, and the small files of the instance lock and
// the login entry.
inline constexpr qint64 kShippedFileCap = 4LL * 1024 * 1024;
inline constexpr qint64 kSmallFileCap = 64LL * 1024;

struct AppFileRead {
  enum class Outcome {
    read,     // `bytes` holds the whole file
    missing,  // nothing at the name (a dangling link counts as nothing)
    refused,  // not a regular file, or larger than the cap: `why` says which
    failed,   // it could not be opened or read: `why` says what the system said
  };
  Outcome outcome = Outcome::missing;
  QByteArray bytes;
  // In words, to follow "could not be read (…)": "it is a named pipe, not a file".
  QString why;

  bool ok() const { return outcome == Outcome::read; }
  // Refused or failed: the file is there but its bytes are not to be had.
  bool unreadable() const { return outcome == Outcome::refused || outcome == Outcome::failed; }
};

// Reads `path` whole when it is a regular file of at most `cap` bytes. Never throws.
AppFileRead readAppFile(const QString& path, qint64 cap);

// "1 MiB", "256 KiB", "300 bytes".
QString byteSizeText(qint64 bytes);

// Moves whatever is at `path` (a file, a link, a pipe, a folder) aside to
// "<path>.unreadable", or "<path>.unreadable-2" … when that name is already taken, so an
// earlier one is never replaced. Returns the file name it got (without the folder), or none
// when the rename failed.
std::optional<QString> keepAside(const QString& path);
// The file name keepAside would give `path` now.
QString asideName(const QString& path);

}  // namespace quorvel

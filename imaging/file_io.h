#pragma once
// File writes of the app. A write never leaves a truncated file behind and never writes
// through a link planted in the app's folders: the bytes go to a new temporary file in the
// same directory (unique name, exclusive creation, links not followed), which then replaces
// the target in one rename (a link at the target is replaced, not followed). Files are
// created owner-only and folders owner-only, whatever the umask.
#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>

namespace quorvel {

// What every temporary file's name holds ("<target>.quorvel-tmp-<random>"): a later start
// recognises and removes those a kill left behind.
inline constexpr const char* kTemporaryMarker = ".quorvel-tmp-";

// Throws FileSystemError. Creates missing parent directories when asked. `permissions`
// default to owner read and write. A `durable` write is flushed to disk before the rename.
void writeFileAtomically(const QString& path, const QByteArray& bytes, bool createParents = true,
                         std::optional<QFileDevice::Permissions> permissions = std::nullopt, bool durable = true);

// Makes `target` hold what `source` holds, in one rename as writeFileAtomically does, but
// without writing the bytes again: the target becomes a second name (hard link) of the
// source. That is only sound because every file of the app is replaced by a rename, never
// rewritten in place, so the two names part as soon as either is replaced. A source that is
// not a regular owner-only file of ours, or that cannot be linked (another file system), is
// copied instead, so the target is always owner-only. Throws FileSystemError (for a missing source, as readWholeFile
// does).
void placeFileAtomically(const QString& source, const QString& target);

// Creates the directory and its missing parents (each new one owner-only); throws
// FileSystemError.
void ensureDirectory(const QString& path);

// One of the app's own folders: made as ensureDirectory does, and made owner-only when it
// already exists with wider modes (left so by an older version or another program's umask).
// A link at the folder's own name is left as it is (the user may keep the folder elsewhere),
// unless `refuseLink`: then it is a FileSystemError, never followed.
void ensureOwnDirectory(const QString& path, bool refuseLink = false);

// Removes the temporary files of interrupted writes directly inside `directory` (links
// included, never followed). Returns how many went; missing directories are fine.
int removeLeftoverTemporaries(const QString& directory);

// Reads a whole file; throws FileSystemError.
QByteArray readWholeFile(const QString& path);

}  // namespace quorvel

#pragma once
// Whole-file writes that never leave a truncated file behind: the bytes go to a temporary
// file in the same directory, which then replaces the target in one rename.
#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>

namespace quorvel {

// Throws FileSystemError. Creates missing parent directories when asked.
void writeFileAtomically(const QString& path, const QByteArray& bytes, bool createParents = true,
                         std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Creates the directory and its missing parents; throws FileSystemError.
void ensureDirectory(const QString& path);

// Reads a whole file; throws FileSystemError.
QByteArray readWholeFile(const QString& path);

}  // namespace quorvel

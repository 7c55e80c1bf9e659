/*
 * Builds the app's paths as text from $HOME; only prepareOwnFolders touches the disk.
 */
#include "app/utils/app_paths.h"

#include <cstdlib>

#include "imaging/file_io.h"

namespace quorvel {

QString AppPaths::home() {
  const char* h = std::getenv("HOME");
  if (!h) return QStringLiteral("/");
  return QString::fromLocal8Bit(h);
}

// A left side of "/" survives the trimming, so "/" and ".cache" give "/.cache", while "a//" and
// "/b" give "a/b".
QString AppPaths::join(const QString& a, const QString& b) {
  if (a.isEmpty()) return b;
  QString left = a;
  while (left.size() > 1 && left.endsWith(QLatin1Char('/'))) left.chop(1);
  QString right = b;
  while (right.startsWith(QLatin1Char('/'))) right.remove(0, 1);
  if (left == QLatin1String("/")) return left + right;
  return left + QLatin1Char('/') + right;
}

QString AppPaths::dataDir() {
  return join(join(home(), QStringLiteral(".cache")), QStringLiteral("quorvel-wallpaper"));
}
QString AppPaths::configDir() {
  return join(join(home(), QStringLiteral(".config")), QStringLiteral("quorvel-wallpaper"));
}
void AppPaths::prepareOwnFolders() {
  for (const QString& dir : {dataDir(), configDir()}) {
    // Each folder has its own try, so a failure on the first still lets the second be made.
    try {
      ensureOwnDirectory(dir);
    } catch (...) {
    }
  }
}

QString AppPaths::settingsFile() { return join(configDir(), QStringLiteral("settings.toml")); }

}  // namespace quorvel

#pragma once
// Where the app keeps its files. Getters only compute paths; writers create directories.
#include <QString>

namespace quorvel {

class AppPaths {
 public:
  static QString home();          // $HOME, or "/" when the variable is absent
  static QString dataDir();       // home/.cache/quorvel-wallpaper
  static QString configDir();     // home/.config/quorvel-wallpaper
  static QString settingsFile();  // configDir/settings.toml
  // Joins with exactly one "/" between the parts.
  static QString join(const QString& a, const QString& b);
};

}  // namespace quorvel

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
  // Makes the data and configuration folders (and their missing parents) owner-only, before
  // anything else of the app creates a file or folder there; never fails (what cannot be
  // made shows where it is first used).
  static void prepareOwnFolders();
  // Joins with exactly one "/" between the parts.
  static QString join(const QString& a, const QString& b);
};

}  // namespace quorvel

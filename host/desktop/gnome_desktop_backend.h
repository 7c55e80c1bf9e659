#pragma once
// GNOME and the desktops that keep their background in GSettings the same way: GNOME and the
// desktops built on it (org.gnome.desktop.background "picture-uri", and "picture-uri-dark" for
// dark mode), Cinnamon (org.cinnamon.desktop.background "picture-uri") and MATE
// (org.mate.background "picture-filename", a path rather than a URI). Each stretches one
// picture across all screens when "picture-options" is "spanned".
#include "host/desktop/desktop_backend.h"

// GLib's own struct tags, declared here to keep gio.h out of this header.
// NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GSettingsSchemaSource GSettingsSchemaSource;
typedef struct _GSettingsBackend GSettingsBackend;
typedef struct _GSettingsSchema GSettingsSchema;
// NOLINTEND(bugprone-reserved-identifier)

namespace quorvel::host {

// Where one desktop keeps its background picture.
struct GSettingsBackground {
  const char* desktop;  // the desktop's name, as failures show it
  const char* backend;  // the backend's name ("gnome", "cinnamon", "mate")
  const char* schema;
  const char* pictureKey;
  const char* darkKey;     // the dark-mode picture, when the desktop has one
  const char* optionsKey;  // how the picture is fitted ("zoom", "spanned", "none", ...)
  bool pictureIsPath;      // a file path instead of a file URI
  // The lock screen's own picture (a file URI), when the desktop has one.
  const char* lockSchema;
  const char* lockKey;

  static const GSettingsBackground gnome;
  static const GSettingsBackground cinnamon;
  static const GSettingsBackground mate;
};

class GnomeDesktopBackend final : public DesktopBackend {
 public:
  static constexpr const char* kSchema = "org.gnome.desktop.background";

  // Null arguments: the system's installed schemas and the session's settings backend.
  explicit GnomeDesktopBackend(GSettingsSchemaSource* schemas = nullptr, GSettingsBackend* backend = nullptr,
                               const GSettingsBackground& where = GSettingsBackground::gnome);
  ~GnomeDesktopBackend() override;
  GnomeDesktopBackend(const GnomeDesktopBackend&) = delete;
  GnomeDesktopBackend& operator=(const GnomeDesktopBackend&) = delete;

  QString name() const override { return QString::fromLatin1(where_.backend); }
  QList<DesktopScreen> screens() const override { return qtScreens(); }
  PictureLayout layout() const override { return PictureLayout::spanned; }
  // The user's fitting is kept: only "zoom" cuts centred ("none" and "spanned" become "zoom"
  // when a single picture is written).
  bool fillsCentred() const override;
  // The setting is one for all screens: each screen's call writes the same value. A user's
  // "none" (which would show no picture) becomes "zoom"; any other choice stays.
  std::optional<QString> setDesktopImage(const QUrl& url, const DesktopScreen& screen) override;
  // Several screens: the one composed picture, spanned across them.
  std::optional<QString> setDesktopImages(const QList<ScreenPicture>& pictures) override;
  // GNOME's lock screen (org.gnome.desktop.screensaver "picture-uri"), when its schema is
  // installed; Cinnamon's and MATE's lock screens show the desktop's own picture.
  bool offersLockScreen() const override;
  std::optional<QString> setLockScreenImage(const QUrl& url) override;

 private:
  std::optional<QString> write(const QUrl& url, bool spanned);
  // The background schema, or none when it is not installed (the caller unrefs it).
  GSettingsSchema* lookupSchema() const;
  GSettingsSchema* lookupSchema(const char* name) const;
  // The settings backend to use, with a reference for the caller.
  GSettingsBackend* settingsBackend() const;
  // Why the settings backend would drop the write while reporting success, if it would.
  std::optional<QString> backendCannotStore(GSettingsBackend* backend) const;

  GSettingsSchemaSource* schemas_ = nullptr;
  GSettingsBackend* backend_ = nullptr;
  GSettingsBackground where_;
};

}  // namespace quorvel::host

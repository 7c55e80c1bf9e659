#pragma once
// GNOME and the desktops built on it: the background picture lives in GSettings,
// org.gnome.desktop.background "picture-uri" (and "picture-uri-dark" for dark mode).
#include "host/desktop/desktop_backend.h"

typedef struct _GSettingsSchemaSource GSettingsSchemaSource;
typedef struct _GSettingsBackend GSettingsBackend;

namespace quorvel::host {

class GnomeDesktopBackend final : public DesktopBackend {
 public:
  static constexpr const char* kSchema = "org.gnome.desktop.background";

  // Null arguments: the system's installed schemas and the session's settings backend.
  explicit GnomeDesktopBackend(GSettingsSchemaSource* schemas = nullptr, GSettingsBackend* backend = nullptr);
  ~GnomeDesktopBackend() override;
  GnomeDesktopBackend(const GnomeDesktopBackend&) = delete;
  GnomeDesktopBackend& operator=(const GnomeDesktopBackend&) = delete;

  QString name() const override { return QStringLiteral("gnome"); }
  QList<DesktopScreen> screens() const override { return qtScreens(); }
  // The setting is one for all screens: each screen's call writes the same value.
  std::optional<QString> setDesktopImage(const QUrl& url, const DesktopScreen& screen) override;

 private:
  // Why the settings backend would drop the write while reporting success, if it would.
  std::optional<QString> backendCannotStore(GSettingsBackend* backend) const;

  GSettingsSchemaSource* schemas_ = nullptr;
  GSettingsBackend* backend_ = nullptr;
};

}  // namespace quorvel::host

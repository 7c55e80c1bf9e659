#pragma once
// The desktop's colour-scheme preference: the freedesktop settings portal
// ("org.freedesktop.appearance" "color-scheme") where it answers with a preference, else
// GNOME's "color-scheme" setting, else GTK's theme (XSETTINGS or settings.ini, read at start),
// else the platform palette the application started with. Changes of the first two are
// followed as they happen.
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>
#include <functional>
#include <optional>

#include "app/platform/appearance.h"

typedef struct _GSettings GSettings;
typedef struct _GSettingsBackend GSettingsBackend;

namespace quorvel::host {

class DesktopAppearance final : public QObject, public AppearanceService {
  Q_OBJECT
 public:
  // `gnomeBackend`: where GNOME's settings are read (the default backend when null); `gtk`:
  // GTK's preference, asked only when neither the portal nor GNOME states one.
  DesktopAppearance(const QDBusConnection& bus, const QPalette& platformPalette,
                    GSettingsBackend* gnomeBackend = nullptr, QObject* parent = nullptr,
                    const std::function<std::optional<ColorScheme>()>& gtk = {});
  ~DesktopAppearance() override;

  ColorScheme colorScheme() const override { return resolve(); }
  void setListener(std::function<void(ColorScheme)> onChange) override { listener_ = std::move(onChange); }

  // The portal's value: 1 prefers dark, 2 prefers light, anything else states no preference.
  static std::optional<ColorScheme> fromPortal(uint value);
  // GNOME's value: "prefer-dark", "prefer-light"; "default" states no preference.
  static std::optional<ColorScheme> fromGnome(const QString& value);

 private Q_SLOTS:
  void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

 private:
  ColorScheme resolve() const;
  void changed();
  // True when the portal answered (with a preference or without).
  bool readPortal();
  void readGnome();
  static void gnomeChanged(GSettings* settings, const char* key, void* self);

  QDBusConnection bus_;
  std::optional<ColorScheme> portal_;
  std::optional<ColorScheme> gnome_;
  std::optional<ColorScheme> gtk_;
  ColorScheme platform_ = ColorScheme::light;
  GSettings* gnomeSettings_ = nullptr;
  std::function<void(ColorScheme)> listener_;
  ColorScheme last_ = ColorScheme::light;
};

}  // namespace quorvel::host

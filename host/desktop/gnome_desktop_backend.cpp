#include "host/desktop/gnome_desktop_backend.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstring>

namespace quorvel::host {

namespace {
QString takeMessage(GError* error) {
  const QString text = error ? QString::fromUtf8(error->message) : QString();
  if (error) g_error_free(error);
  return text;
}
}  // namespace

GnomeDesktopBackend::GnomeDesktopBackend(GSettingsSchemaSource* schemas, GSettingsBackend* backend)
    : schemas_(schemas ? g_settings_schema_source_ref(schemas) : nullptr),
      backend_(backend ? G_SETTINGS_BACKEND(g_object_ref(backend)) : nullptr) {}

GnomeDesktopBackend::~GnomeDesktopBackend() {
  if (schemas_) g_settings_schema_source_unref(schemas_);
  if (backend_) g_object_unref(backend_);
}

std::optional<QString> GnomeDesktopBackend::backendCannotStore(GSettingsBackend* backend) const {
  const char* type = G_OBJECT_TYPE_NAME(backend);
  // GLib falls back to memory when no real backend is installed: writes vanish at exit.
  if (std::strcmp(type, "GMemorySettingsBackend") == 0 || std::strcmp(type, "GNullSettingsBackend") == 0)
    return QStringLiteral("GSettings has no place to store the desktop picture here (%1)").arg(QString::fromUtf8(type));
  // dconf hands writes to its service over the session bus; without a bus it drops them
  // yet reports success.
  if (std::strcmp(type, "DConfSettingsBackend") == 0) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
      return QStringLiteral("GNOME's settings service cannot be reached (no D-Bus session bus): ") + takeMessage(error);
    g_object_unref(bus);
  }
  return std::nullopt;
}

std::optional<QString> GnomeDesktopBackend::setDesktopImage(const QUrl& url, const DesktopScreen&) {
  if (auto bad = checkPictureFile(url)) return bad;

  GSettingsSchemaSource* source = schemas_ ? schemas_ : g_settings_schema_source_get_default();
  // g_settings_new on a schema that is not installed aborts the process: look it up first.
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
  if (!schema || !g_settings_schema_has_key(schema, "picture-uri")) {
    if (schema) g_settings_schema_unref(schema);
    return QStringLiteral("GNOME's desktop background settings (%1) are not installed").arg(QLatin1String(kSchema));
  }

  GSettingsBackend* backend = backend_ ? G_SETTINGS_BACKEND(g_object_ref(backend_)) : g_settings_backend_get_default();
  std::optional<QString> failure = backendCannotStore(backend);
  if (!failure) {
    GSettings* settings = g_settings_new_full(schema, backend, nullptr);
    // Both keys change together, in one write of the store.
    g_settings_delay(settings);
    const QByteArray uri = url.toEncoded();
    if (!g_settings_is_writable(settings, "picture-uri")) {
      failure = QStringLiteral("The desktop picture setting is locked (%1 picture-uri)").arg(QLatin1String(kSchema));
    } else if (!g_settings_set_string(settings, "picture-uri", uri.constData())) {
      failure = QStringLiteral("GSettings refused the desktop picture (%1 picture-uri)").arg(QLatin1String(kSchema));
    } else if (g_settings_schema_has_key(schema, "picture-uri-dark") && g_settings_is_writable(settings, "picture-uri-dark")) {
      // GNOME 42 and later show this one in dark mode; older versions lack the key. The light
      // picture is set already, so a refusal here does not fail the screen.
      g_settings_set_string(settings, "picture-uri-dark", uri.constData());
    }
    if (failure)
      g_settings_revert(settings);
    else
      g_settings_apply(settings);
    g_settings_sync();
    g_object_unref(settings);
  }
  g_object_unref(backend);
  g_settings_schema_unref(schema);
  return failure;
}

}  // namespace quorvel::host

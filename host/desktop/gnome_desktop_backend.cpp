/*
 * Sets the desktop picture, and a lock screen picture where the table names one, by writing
 * GSettings keys listed per desktop in a GSettingsBackground, so one class serves several
 * desktops. Both setDesktopImage and setDesktopImages end in write, which checks the file, finds
 * the schema, asks whether the store can keep a value, changes the keys as one delayed batch and
 * reads the picture back. setLockScreenImage takes the same path for its single key, without the
 * batch. fittingAfterWrite holds the fitting rule used by both write and fillsCentred. Schemas and
 * backends are fetched with a reference on each call, which every way out must release.
 */
#include "host/desktop/gnome_desktop_backend.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <QFile>
#include <cstring>
#include <string>

namespace quorvel::host {

// The values follow the struct's field order. They are string literals, so the copy kept in where_
// holds pointers that stay valid for the whole run.
const GSettingsBackground GSettingsBackground::gnome{
    "GNOME",           "gnome", "org.gnome.desktop.background",  "picture-uri", "picture-uri-dark",
    "picture-options", false,   "org.gnome.desktop.screensaver", "picture-uri"};
// A null key or schema name means the desktop lacks that setting: hasKey and lookupSchema answer
// no for null, so the dark and lock screen steps drop out without a case of their own.
const GSettingsBackground GSettingsBackground::cinnamon{"Cinnamon",    "cinnamon", "org.cinnamon.desktop.background",
                                                        "picture-uri", nullptr,    "picture-options",
                                                        false,         nullptr,    nullptr};
const GSettingsBackground GSettingsBackground::mate{
    "MATE", "mate", "org.mate.background", "picture-filename", nullptr, "picture-options", true, nullptr, nullptr};

namespace {
// Consumes the error: the text is copied out before the free, so the pointer must not be used
// afterwards. Null gives an empty string.
QString takeMessage(GError* error) {
  QString text = error ? QString::fromUtf8(error->message) : QString();
  if (error) g_error_free(error);
  return text;
}

bool hasKey(GSettingsSchema* schema, const char* key) { return key && g_settings_schema_has_key(schema, key); }

// Whether the key accepts the text (an enumeration's nick, for picture-options).
bool accepts(GSettingsSchema* schema, const char* key, const char* value) {
  // The key must exist in the schema; write calls this only after hasKey has said so.
  GSettingsSchemaKey* k = g_settings_schema_get_key(schema, key);
  // A new variant starts with a floating reference; sinking it makes it ours, to be released by
  // the unref below.
  GVariant* v = g_variant_ref_sink(g_variant_new_string(value));
  // The type test has to come first, because the range check may only be given a value of the
  // key's own type.
  const bool ok =
      g_variant_is_of_type(v, g_settings_schema_key_get_value_type(k)) && g_settings_schema_key_range_check(k, v);
  g_variant_unref(v);
  g_settings_schema_key_unref(k);
  return ok;
}

// The fitting a write leaves, from the user's: the composed picture must span the screens; a
// single one keeps the user's fitting unless that shows no picture at all ("none"), or was the
// span of a second screen that has gone ("spanned").
std::string fittingAfterWrite(const char* current, bool spanned) {
  // For several screens the user's choice does not matter. For one picture, "none" and "spanned"
  // give "zoom", while "scaled" comes back as "scaled".
  if (spanned) return "spanned";
  if (std::strcmp(current, "none") == 0 || std::strcmp(current, "spanned") == 0) return "zoom";
  return current;
}
}  // namespace

GSettingsSchema* GnomeDesktopBackend::lookupSchema() const { return lookupSchema(where_.schema); }

// A found schema comes with a reference that the caller must drop; null means not installed, or no
// name in the table.
GSettingsSchema* GnomeDesktopBackend::lookupSchema(const char* name) const {
  if (!name) return nullptr;
  // The default source is itself null when no schemas are installed at all, hence the second test
  // below. TRUE also searches the parent sources.
  GSettingsSchemaSource* source = schemas_ ? schemas_ : g_settings_schema_source_get_default();
  // g_settings_new on a schema that is not installed aborts the process: look it up first.
  return source ? g_settings_schema_source_lookup(source, name, TRUE) : nullptr;
}

GSettingsBackend* GnomeDesktopBackend::settingsBackend() const {
  // Both branches hand out a new reference, so callers unref once without knowing which backend
  // they were given.
  return backend_ ? G_SETTINGS_BACKEND(g_object_ref(backend_)) : g_settings_backend_get_default();
}

// Takes references of its own, so the caller may release its own at once. Null members stay null
// and mean that the system's defaults are looked up at each use.
GnomeDesktopBackend::GnomeDesktopBackend(GSettingsSchemaSource* schemas, GSettingsBackend* backend,
                                         const GSettingsBackground& where)
    : schemas_(schemas ? g_settings_schema_source_ref(schemas) : nullptr),
      backend_(backend ? G_SETTINGS_BACKEND(g_object_ref(backend)) : nullptr),
      where_(where) {}

GnomeDesktopBackend::~GnomeDesktopBackend() {
  if (schemas_) g_settings_schema_source_unref(schemas_);
  if (backend_) g_object_unref(backend_);
}

// The backend is recognised by its GObject type name. A type not named here is taken to store what
// it is given; write's read-back still checks the result.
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
      return QStringLiteral("%1's settings service cannot be reached (no D-Bus session bus): ")
                 .arg(QLatin1String(where_.desktop)) +
             takeMessage(error);
    // The session bus connection is shared within the process: this gives back only our reference
    // and does not close it.
    g_object_unref(bus);
  }
  return std::nullopt;
}

bool GnomeDesktopBackend::fillsCentred() const {
  GSettingsSchema* schema = lookupSchema();
  if (!schema) return false;
  bool centred = false;
  if (hasKey(schema, where_.optionsKey)) {
    GSettingsBackend* backend = settingsBackend();
    GSettings* settings = g_settings_new_full(schema, backend, nullptr);
    gchar* current = g_settings_get_string(settings, where_.optionsKey);
    // Asks about a single picture, hence false. A stored "none", "spanned" or "zoom" answers yes,
    // "scaled" answers no, and a schema without the options key leaves the answer no.
    centred = fittingAfterWrite(current, false) == "zoom";
    g_free(current);
    g_object_unref(settings);
    g_object_unref(backend);
  }
  g_settings_schema_unref(schema);
  return centred;
}

std::optional<QString> GnomeDesktopBackend::setDesktopImage(const QUrl& url, const DesktopScreen&) {
  return write(url, false);
}

std::optional<QString> GnomeDesktopBackend::setDesktopImages(const QList<ScreenPicture>& pictures) {
  // Must come before first(), which needs a non-empty list. One entry then keeps the user's
  // fitting; two or more ask for "spanned".
  if (pictures.isEmpty()) return QStringLiteral("No display available to set a wallpaper on");
  // One setting serves every screen: the composed picture (every entry carries it).
  return write(pictures.first().url, pictures.size() > 1);
}

std::optional<QString> GnomeDesktopBackend::write(const QUrl& url, bool spanned) {
  if (auto bad = checkPictureFile(url)) return bad;
  const QString schemaName = QLatin1String(where_.schema);

  GSettingsSchema* schema = lookupSchema();
  // GLib ends the process when a key its schema lacks is used, so the picture key is tested before
  // any settings object exists.
  if (!schema || !g_settings_schema_has_key(schema, where_.pictureKey)) {
    if (schema) g_settings_schema_unref(schema);
    return QStringLiteral("%1's desktop background settings (%2) are not installed")
        .arg(QLatin1String(where_.desktop), schemaName);
  }

  GSettingsBackend* backend = settingsBackend();
  std::optional<QString> failure = backendCannotStore(backend);
  if (!failure) {
    GSettings* settings = g_settings_new_full(schema, backend, nullptr);
    // Every key changes together, in one write of the store.
    g_settings_delay(settings);
    // The same bytes are written here and compared in the read-back, so both must use this one
    // encoding.
    const QByteArray value = where_.pictureIsPath ? QFile::encodeName(url.toLocalFile()) : url.toEncoded();
    if (!g_settings_is_writable(settings, where_.pictureKey)) {
      failure = QStringLiteral("The desktop picture setting is locked (%1 %2)")
                    .arg(schemaName, QLatin1String(where_.pictureKey));
    } else if (!g_settings_set_string(settings, where_.pictureKey, value.constData())) {
      failure = QStringLiteral("%1 refused the desktop picture (%2 %3)")
                    .arg(QLatin1String(where_.desktop), schemaName, QLatin1String(where_.pictureKey));
    } else {
      if (hasKey(schema, where_.darkKey) && g_settings_is_writable(settings, where_.darkKey)) {
        // GNOME 42 and later show this one in dark mode; older versions lack the key. The light
        // picture is set already, so a refusal here does not fail the screen.
        g_settings_set_string(settings, where_.darkKey, value.constData());
      }
      if (hasKey(schema, where_.optionsKey) && g_settings_is_writable(settings, where_.optionsKey)) {
        gchar* current = g_settings_get_string(settings, where_.optionsKey);
        const std::string wanted = fittingAfterWrite(current, spanned);
        // A fitting the schema does not know is left out, and the picture is still set with the
        // old fitting.
        if (wanted != current && accepts(schema, where_.optionsKey, wanted.c_str()))
          g_settings_set_string(settings, where_.optionsKey, wanted.c_str());
        g_free(current);
      }
    }
    // Nothing has reached the store yet, so reverting drops the whole batch and leaves the user's
    // settings as they were.
    if (failure)
      g_settings_revert(settings);
    else
      g_settings_apply(settings);
    // Writes may still be under way after apply; this waits for those of the default backend to
    // finish before the value is read again.
    g_settings_sync();
    g_object_unref(settings);
    if (!failure) {
      // Read back through a settings object of its own: what the desktop will read.
      GSettings* check = g_settings_new_full(schema, backend, nullptr);
      gchar* held = g_settings_get_string(check, where_.pictureKey);
      // Compares bytes, so even a different escaping of the same file counts as not kept.
      if (value != held)
        failure = QStringLiteral("%1 did not keep the desktop picture (%2 %3 holds '%4')")
                      .arg(QLatin1String(where_.desktop), schemaName, QLatin1String(where_.pictureKey),
                           QString::fromUtf8(held));
      g_free(held);
      g_object_unref(check);
    }
  }
  g_object_unref(backend);
  g_settings_schema_unref(schema);
  return failure;
}

bool GnomeDesktopBackend::offersLockScreen() const {
  GSettingsSchema* schema = lookupSchema(where_.lockSchema);
  // The schema is tested first because hasKey must not be given a null one with a real key.
  const bool offered = schema && hasKey(schema, where_.lockKey);
  if (schema) g_settings_schema_unref(schema);
  return offered;
}

std::optional<QString> GnomeDesktopBackend::setLockScreenImage(const QUrl& url) {
  if (auto bad = checkPictureFile(url)) return bad;
  GSettingsSchema* schema = lookupSchema(where_.lockSchema);
  if (!schema || !hasKey(schema, where_.lockKey)) {
    if (schema) g_settings_schema_unref(schema);
    return QStringLiteral("%1 has no lock screen picture setting here").arg(QLatin1String(where_.desktop));
  }
  const QString schemaName = QLatin1String(where_.lockSchema);
  GSettingsBackend* backend = settingsBackend();
  std::optional<QString> failure = backendCannotStore(backend);
  if (!failure) {
    GSettings* settings = g_settings_new_full(schema, backend, nullptr);
    // Stored as a URI without asking pictureIsPath, which describes only the desktop picture's
    // key.
    const QByteArray value = url.toEncoded();
    if (!g_settings_is_writable(settings, where_.lockKey))
      failure = QStringLiteral("The lock screen picture setting is locked (%1 %2)")
                    .arg(schemaName, QLatin1String(where_.lockKey));
    else if (!g_settings_set_string(settings, where_.lockKey, value.constData()))
      failure = QStringLiteral("%1 refused the lock screen picture (%2 %3)")
                    .arg(QLatin1String(where_.desktop), schemaName, QLatin1String(where_.lockKey));
    g_settings_sync();
    g_object_unref(settings);
    // With one key there is no batch to apply: the value was written directly, and only an
    // accepted write is worth reading back.
    if (!failure) {
      GSettings* check = g_settings_new_full(schema, backend, nullptr);
      gchar* held = g_settings_get_string(check, where_.lockKey);
      if (value != held)
        failure =
            QStringLiteral("%1 did not keep the lock screen picture (%2 %3 holds '%4')")
                .arg(QLatin1String(where_.desktop), schemaName, QLatin1String(where_.lockKey), QString::fromUtf8(held));
      g_free(held);
      g_object_unref(check);
    }
  }
  g_object_unref(backend);
  g_settings_schema_unref(schema);
  return failure;
}

}  // namespace quorvel::host

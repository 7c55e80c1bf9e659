/*
 * Works out whether the desktop prefers dark or light and tells a listener when that answer flips.
 * The constructor asks the sources in order of precedence, blocking on the portal, and keeps each
 * answer in its own optional field, from which resolve() takes the first that is set. Later D-Bus
 * and GSettings callbacks refresh their own field and go through changed(), which compares the
 * outcome with last_.
 */
#include <gio/gio.h>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>

#include "host/plugins/desktop_appearance.h"
#include "host/plugins/gtk_preference.h"
#include "host/plugins/plugins.h"

namespace quorvel::host {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
// The limit holds for each call: readPortal() tries up to two methods, so construction can block
// for about 2 seconds.
constexpr int kPortalTimeoutMs = 1000;

// The portal wraps the value in one variant (ReadOne) or two (the older Read).
std::optional<uint> unwrap(QVariant v) {
  // Peels layer by layer, so a doubly wrapped 1 takes two turns and a singly wrapped 1 takes one.
  // What is no number gives none.
  while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
    v = v.value<QDBusVariant>().variant();
  bool ok = false;
  const uint value = v.toUInt(&ok);
  return ok ? std::optional<uint>(value) : std::nullopt;
}

}  // namespace

DesktopAppearance::DesktopAppearance(const QDBusConnection& bus, const QPalette& platformPalette,
                                     GSettingsBackend* gnomeBackend, QObject* parent,
                                     const std::function<std::optional<ColorScheme>()>& gtk)
    : QObject(parent), bus_(bus) {
  const QPalette& p = platformPalette;
  // A window darker than its text means dark: lightness 40 against 230 gives dark, while a tie
  // gives light.
  platform_ = p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness() ? ColorScheme::dark
                                                                                                : ColorScheme::light;
  const bool portalAnswered = readPortal();
  // Subscribed even when the portal gave no answer, so one that reports a preference later still
  // takes precedence.
  if (bus_.isConnected())
    bus_.connect(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));

  // The portal speaks for the desktop (on GNOME it reads this very setting) and says when it
  // changes: GNOME's settings are read only without it, which spares the start their schemas
  // and backend. A schema that is not installed would abort the process: look it up first.
  GSettingsSchemaSource* source = portalAnswered ? nullptr : g_settings_schema_source_get_default();
  if (source) {
    if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
      if (g_settings_schema_has_key(schema, "color-scheme")) {
        gnomeSettings_ = g_settings_new_full(schema, gnomeBackend, nullptr);
        // Connect before reading: GSettings emits "changed" for a key only once it has been read
        // with a handler in place.
        g_signal_connect(gnomeSettings_, "changed::color-scheme", G_CALLBACK(&DesktopAppearance::gnomeChanged), this);
        readGnome();
      }
      g_settings_schema_unref(schema);
    }
  }
  // Also reached when the portal answered without a preference. The result is kept and not asked
  // for again.
  if (!portal_ && !gnome_ && gtk) gtk_ = gtk();
  last_ = resolve();
}

DesktopAppearance::~DesktopAppearance() {
  if (gnomeSettings_) {
    // The handler holds a bare pointer to this object, so it must go even if something else keeps
    // the settings alive.
    g_signal_handlers_disconnect_by_data(gnomeSettings_, this);
    g_object_unref(gnomeSettings_);
  }
}

std::optional<ColorScheme> DesktopAppearance::fromPortal(uint value) {
  if (value == 1) return ColorScheme::dark;
  if (value == 2) return ColorScheme::light;
  return std::nullopt;
}

std::optional<ColorScheme> DesktopAppearance::fromGnome(const QString& value) {
  if (value == QLatin1String("prefer-dark")) return ColorScheme::dark;
  if (value == QLatin1String("prefer-light")) return ColorScheme::light;
  return std::nullopt;
}

ColorScheme DesktopAppearance::resolve() const {
  if (portal_) return *portal_;
  if (gnome_) return *gnome_;
  return gtk_ ? *gtk_ : platform_;
}

bool DesktopAppearance::readPortal() {
  portal_.reset();
  if (!bus_.isConnected()) return false;
  for (const char* method : {"ReadOne", "Read"}) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface, QString::fromLatin1(method));
    call << kNamespace << kKey;
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kPortalTimeoutMs);
    // A portal without ReadOne replies with an error, and Read is tried next.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
    // A value of 0 leaves portal_ empty yet counts as an answer, which keeps the constructor away
    // from GNOME's settings.
    if (const auto value = unwrap(reply.arguments().first())) portal_ = fromPortal(*value);
    return true;
  }
  return false;
}

void DesktopAppearance::readGnome() {
  gnome_.reset();
  if (!gnomeSettings_) return;
  gchar* value = g_settings_get_string(gnomeSettings_, "color-scheme");
  gnome_ = fromGnome(QString::fromUtf8(value));
  g_free(value);
}

void DesktopAppearance::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
  if (nameSpace != kNamespace || key != kKey) return;
  const auto v = unwrap(value.variant());
  portal_ = v ? fromPortal(*v) : std::nullopt;
  changed();
}

void DesktopAppearance::gnomeChanged(GSettings*, const char*, void* self) {
  auto* me = static_cast<DesktopAppearance*>(self);
  me->readGnome();
  me->changed();
}

// If the portal goes from 1 to 0 while platform_ is dark and no other source is set, the outcome
// stays dark and the listener is not called. last_ is stored first, so a listener that leads back
// here finds it up to date.
void DesktopAppearance::changed() {
  const ColorScheme now = resolve();
  if (now == last_) return;
  last_ = now;
  if (listener_) listener_(now);
}

void registerAppearancePlugin(engine::PluginRegistrar& registrar) {
  // Read before App sets its own palette: this is the platform's.
  registrar.publish<AppearanceService>(std::make_shared<DesktopAppearance>(
      QDBusConnection::sessionBus(), QGuiApplication::palette(), nullptr, nullptr, &gtkPreference));
}

}  // namespace quorvel::host

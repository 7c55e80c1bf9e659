/*
 * Offers the app's remote control on D-Bus. start() stores the command handler and claims the
 * object path and bus name; from then on the exported slots go through command(), which turns a
 * fault in the handler's reply into a D-Bus error. publish() keeps the latest state for property
 * reads and signals what differs from the one before.
 */
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "host/plugins/plugins.h"
#include "host/plugins/remote_control_bus.h"

namespace quorvel::host {

RemoteControlBus::RemoteControlBus(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

RemoteControlBus::~RemoteControlBus() {
  if (!registered_) return;
  bus_.unregisterObject(QString::fromLatin1(kPath));
  bus_.unregisterService(QString::fromLatin1(kName));
}

bool RemoteControlBus::start(std::function<RemoteReply(const RemoteRequest&)> onCommand) {
  onCommand_ = std::move(onCommand);
  // A second call only replaces the handler; path and name are already held.
  if (registered_) return true;
  if (!bus_.isConnected()) return false;
  // Only the slots and properties of the interface: no other member of the object is offered.
  if (!bus_.registerObject(QString::fromLatin1(kPath), this,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties))
    return false;
  // The name comes last, so whoever sees it appear finds the object in place. If it cannot be had,
  // the object is withdrawn again and start() can be retried.
  if (!bus_.registerService(QString::fromLatin1(kName))) {
    bus_.unregisterObject(QString::fromLatin1(kPath));
    return false;
  }
  registered_ = true;
  return true;
}

void RemoteControlBus::command(const RemoteRequest& request) {
  if (!onCommand_) return;
  const RemoteReply reply = onCommand_(request);
  // A slot called directly from C++ has no D-Bus message to answer, so its fault is dropped here.
  // On success Qt sends the empty reply itself.
  if (reply.fault == RemoteReply::Fault::none || !calledFromDBus()) return;
  const char* name = "org.quorvel.Wallpaper.Error.Failed";
  switch (reply.fault) {
    case RemoteReply::Fault::noSuchPlace:
      name = "org.quorvel.Wallpaper.Error.NoSuchPlace";
      break;
    case RemoteReply::Fault::ambiguousPlace:
      name = "org.quorvel.Wallpaper.Error.AmbiguousPlace";
      break;
    case RemoteReply::Fault::badArgument:
      name = "org.freedesktop.DBus.Error.InvalidArgs";
      break;
    case RemoteReply::Fault::none:
    case RemoteReply::Fault::failed:
      break;
  }
  sendErrorReply(QString::fromLatin1(name), reply.message);
}

void RemoteControlBus::publish(const RemoteControlState& state) {
  if (state == state_) return;
  QVariantMap changed;
  if (state.shownPlace != state_.shownPlace) changed.insert(QStringLiteral("ShownPlace"), state.shownPlace);
  if (state.chosenPlace != state_.chosenPlace) changed.insert(QStringLiteral("ChosenPlace"), state.chosenPlace);
  if (state.reason != state_.reason) changed.insert(QStringLiteral("Reason"), state.reason);
  // The cast keeps the type the same as that of the NextChange property.
  if (state.nextChange != state_.nextChange) changed.insert(QStringLiteral("NextChange"), qlonglong(state.nextChange));
  if (state.paused != state_.paused) changed.insert(QStringLiteral("Paused"), state.paused);
  if (state.wallpaperOn != state_.wallpaperOn) changed.insert(QStringLiteral("WallpaperOn"), state.wallpaperOn);
  // Stored before the signal goes out, so a client that reads a property in response gets the new
  // value. Before registration the state is only kept, ready for the first reader.
  state_ = state;
  if (!registered_) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(QString::fromLatin1(kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                 QStringLiteral("PropertiesChanged"));
  // The last argument lists properties that changed without a value; it is empty because the map
  // carries the new values.
  signal << QString::fromLatin1(kName) << changed << QStringList();
  bus_.send(signal);
}

void registerRemoteControlPlugin(engine::PluginRegistrar& registrar) {
  // Only a session that names its bus: without an address Qt would start a bus of its own
  // (dbus-launch) that outlives the app.
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
  registrar.publish<RemoteControlService>(std::make_shared<RemoteControlBus>(QDBusConnection::sessionBus()));
}

}  // namespace quorvel::host

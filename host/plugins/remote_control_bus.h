#pragma once
// org.quorvel.Wallpaper at /org/quorvel/Wallpaper on a session bus: the methods Next,
// Previous, Pause, Resume, Refresh and Live (no arguments) and Place(s name) (a place's name
// or address, matched as --place matches it), the read-only properties ShownPlace,
// ChosenPlace, Reason, NextChange, Paused and WallpaperOn, and the standard PropertiesChanged
// signal when they change. A command that cannot be done is an error reply:
// org.quorvel.Wallpaper.Error.NoSuchPlace or .AmbiguousPlace (the message names the close
// matches), org.freedesktop.DBus.Error.InvalidArgs for an empty or overlong name, else
// org.quorvel.Wallpaper.Error.Failed.
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QVariantMap>

#include "app/platform/remote_control.h"

namespace quorvel::host {

class RemoteControlBus final : public QObject, public RemoteControlService, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.quorvel.Wallpaper")
  Q_PROPERTY(QString ShownPlace READ shownPlace)
  Q_PROPERTY(QString ChosenPlace READ chosenPlace)
  Q_PROPERTY(QString Reason READ reason)
  Q_PROPERTY(qlonglong NextChange READ nextChange)
  Q_PROPERTY(bool Paused READ paused)
  Q_PROPERTY(bool WallpaperOn READ wallpaperOn)

 public:
  static constexpr const char* kName = "org.quorvel.Wallpaper";
  static constexpr const char* kPath = "/org/quorvel/Wallpaper";
  explicit RemoteControlBus(QDBusConnection bus, QObject* parent = nullptr);
  ~RemoteControlBus() override;

  bool start(std::function<RemoteReply(const RemoteRequest&)> onCommand) override;
  void publish(const RemoteControlState& state) override;

  QString shownPlace() const { return state_.shownPlace; }
  QString chosenPlace() const { return state_.chosenPlace; }
  QString reason() const { return state_.reason; }
  qlonglong nextChange() const { return state_.nextChange; }
  bool paused() const { return state_.paused; }
  bool wallpaperOn() const { return state_.wallpaperOn; }

 public Q_SLOTS:
  void Next() { command({RemoteCommand::next, {}}); }
  void Previous() { command({RemoteCommand::previous, {}}); }
  void Pause() { command({RemoteCommand::pause, {}}); }
  void Resume() { command({RemoteCommand::resume, {}}); }
  void Refresh() { command({RemoteCommand::refresh, {}}); }
  void Live() { command({RemoteCommand::live, {}}); }
  void Place(const QString& name) { command({RemoteCommand::place, name}); }

 private:
  void command(const RemoteRequest& request);

  QDBusConnection bus_;
  bool registered_ = false;
  std::function<RemoteReply(const RemoteRequest&)> onCommand_;
  RemoteControlState state_;
};

}  // namespace quorvel::host

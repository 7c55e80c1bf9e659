#pragma once
// LXQt and LXDE: their file managers draw the desktop and take a new picture through their
// own command line (pcmanfm-qt, pcmanfm), started directly with an argument list, never
// through a shell. One picture for all screens.
#include <QStringList>

#include "host/desktop/desktop_backend.h"

namespace quorvel::host {

class CommandDesktopBackend final : public DesktopBackend {
 public:
  struct Command {
    QString desktop;  // as failures name it
    QString backend;
    QString program;
    QString mode;               // the fitting option that follows the picture
    bool fillsCentred = false;  // whether that fitting covers the screen, cut evenly
  };
  // pcmanfm-qt --set-wallpaper FILE --wallpaper-mode=stretch (the picture must have the
  // screen's shape: LXQt does not cut it)
  static Command lxqt();
  // pcmanfm --set-wallpaper FILE --wallpaper-mode=crop
  static Command lxde();

  explicit CommandDesktopBackend(Command command, int timeoutMs = 15'000);

  QString name() const override { return command_.backend; }
  QList<DesktopScreen> screens() const override { return qtScreens(); }
  bool fillsCentred() const override { return command_.fillsCentred; }
  // Sets the picture of every screen: each screen's call runs the same command.
  std::optional<QString> setDesktopImage(const QUrl& url, const DesktopScreen& screen) override;
  // Once for all screens.
  std::optional<QString> setDesktopImages(const QList<ScreenPicture>& pictures) override;

  // The arguments of the command for a picture.
  QStringList arguments(const QString& file) const;

 private:
  Command command_;
  int timeoutMs_;
};

}  // namespace quorvel::host

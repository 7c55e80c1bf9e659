#pragma once
// Any other Wayland compositor with a background layer for other programs (wlr-layer-shell:
// Hyprland, river, labwc, wayfire, niri, sway without its IPC socket, KWin): the user's own
// wallpaper daemon when one runs (hyprpaper through hyprctl, swww, wpaperd through
// wpaperctl), else a swaybg of ours with one "-o <output> -i <file> -m fill" per screen.
//
// On these compositors the first background client stays on top: a new swaybg starts while
// the old one still shows, and the old one (ours only, never another's) ends once the new one
// has kept running for a moment. It is not a child of the app: the picture stays after Quit.
#include <QStringList>
#include <optional>

#include "host/desktop/desktop_backend.h"

namespace quorvel::host {

class WlrootsDesktopBackend final : public DesktopBackend {
 public:
  // How the pictures are put up.
  enum class Way { swaybg, hyprpaper, swww, wpaperd };

  // `compositor` names the compositor in sentences (XDG_CURRENT_DESKTOP; empty: unknown).
  // `stateFolder` holds the record of our swaybg and its log (default: a private folder in
  // the session's runtime folder). A swaybg counts as showing the pictures once it has run for
  // `settleMs`. `namesAreOutputs`: whether the screens' names are the compositor's output names
  // (by default: when Qt runs on Wayland).
  explicit WlrootsDesktopBackend(QString compositor, QString stateFolder = {}, int settleMs = 1'000,
                                 std::optional<bool> namesAreOutputs = std::nullopt);

  QString name() const override { return QStringLiteral("wlroots"); }
  QList<DesktopScreen> screens() const override { return qtScreens(); }
  PictureLayout layout() const override { return PictureLayout::perScreen; }
  // swaybg's "fill" covers each output and cuts evenly; the daemons keep their own fitting.
  bool fillsCentred() const override { return way() == Way::swaybg; }
  std::optional<QString> setDesktopImage(const QUrl& url, const DesktopScreen& screen) override;
  std::optional<QString> setDesktopImages(const QList<ScreenPicture>& pictures) override;

  // Which way this session's pictures go up now.
  Way way() const;
  // swaybg's arguments: a pair per named screen; when a screen has no output name (Qt not on
  // Wayland), one picture for every output.
  static QStringList swaybgArguments(const QList<ScreenPicture>& pictures, bool namesAreOutputs = true);
  // Where a compositor's user sets its background ("weston.ini").
  static QString settingsOf(const QString& compositor);
  // The pid of the swaybg we started last, while it runs.
  std::optional<qint64> ourSwaybg() const;

 private:
  std::optional<QString> showWithSwaybg(const QList<ScreenPicture>& pictures);
  std::optional<QString> showWithHyprpaper(const QList<ScreenPicture>& pictures);
  std::optional<QString> showWithSwww(const QList<ScreenPicture>& pictures);
  std::optional<QString> showWithWpaperd(const QList<ScreenPicture>& pictures);
  QString compositorName() const;
  QString folder() const;

  QString compositor_;
  QString stateFolder_;
  int settleMs_;
  bool namesAreOutputs_;
};

}  // namespace quorvel::host

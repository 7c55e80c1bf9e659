#pragma once
// Any other X session (a bare window manager, or none): the root window's own background. A
// pixmap of the root's size holds the picture (each screen's part at that screen's place); it
// is kept after we disconnect (RetainPermanent), set as the root's background and published
// as _XROOTPMAP_ID and ESETROOT_PMAP_ID for compositors and terminals, and the one it
// replaces is freed. The pictures are decoded and scaled by the imaging helper, whose pixels
// go to the X server strip by strip: the app never holds a picture or the root whole.
#include <QImage>
#include <cstdint>
#include <functional>

struct xcb_connection_t;
struct xcb_screen_t;
using xcb_pixmap_t = uint32_t;
using xcb_gcontext_t = uint32_t;

#include "host/desktop/desktop_backend.h"

namespace quorvel::host {

class X11RootDesktopBackend final : public DesktopBackend {
 public:
  // `display`: the X display's name (DISPLAY); empty for the default.
  explicit X11RootDesktopBackend(QString display);

  QString name() const override { return QStringLiteral("x11"); }
  QList<DesktopScreen> screens() const override { return qtScreens(); }
  PictureLayout layout() const override { return PictureLayout::spanned; }
  // Drawn scaled to cover each screen, the overflow cut evenly.
  bool fillsCentred() const override { return true; }
  // The picture on every screen: each screen's call paints the whole root the same way.
  std::optional<QString> setDesktopImage(const QUrl& url, const DesktopScreen& screen) override;
  // Each picture fills the smallest rectangle around the screens that show it (the one
  // composed picture: the whole virtual desktop).
  std::optional<QString> setDesktopImages(const QList<ScreenPicture>& pictures) override;

  // The root's picture: black, with each picture scaled to cover its screens' rectangle.
  // Places are in root pixels; an empty place means the whole root.
  // With spanShared, a picture shared by several screens covers the rectangle around them
  // all; without, each of them shows the whole picture.
  static std::optional<QString> paint(QImage& root, const QList<ScreenPicture>& pictures, bool spanShared);

 private:
  std::optional<QString> show(const QList<ScreenPicture>& pictures, bool spanShared);
  // Puts the root's pixels into a new pixmap (with its graphics context); true when it failed
  // (it says why itself).
  using Fill = std::function<bool(xcb_pixmap_t pixmap, xcb_gcontext_t gc)>;
  // One X screen's root: a pixmap of the root's size made, filled, published and set as its
  // background.
  static std::optional<QString> showOn(xcb_connection_t* c, const xcb_screen_t* screen, const Fill& fill);
  static void putImage(xcb_connection_t* c, const xcb_screen_t* screen, xcb_pixmap_t pixmap, xcb_gcontext_t gc,
                       const QImage& image);
  QString display_;
};

}  // namespace quorvel::host

#include "host/desktop/x11_root_desktop_backend.h"

#include <xcb/xcb.h>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/errors.h"
#include "imaging/image_budget_qt.h"
#include "imaging/image_helper.h"
#include "imaging/image_size.h"

namespace quorvel::host {

namespace {

template <typename T>
using Owned = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  Owned<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The pixmap a root property names, or none.
xcb_pixmap_t pixmapProperty(xcb_connection_t* c, xcb_window_t root, xcb_atom_t property) {
  if (property == XCB_ATOM_NONE) return XCB_NONE;
  Owned<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_PIXMAP, 0, 1), nullptr), &std::free);
  if (!reply || reply->type != XCB_ATOM_PIXMAP || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
    return XCB_NONE;
  return *static_cast<xcb_pixmap_t*>(xcb_get_property_value(reply.get()));
}

// The first X error the server reported on the connection since the last call, if any.
std::optional<QString> pendingError(xcb_connection_t* c) {
  // A round trip makes sure every earlier request has been answered.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  std::optional<QString> failure;
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    if (event->response_type == 0 && !failure) {
      const auto* e = reinterpret_cast<xcb_generic_error_t*>(event);
      failure = QStringLiteral("the X server refused the background (error %1, request %2)")
                    .arg(e->error_code)
                    .arg(e->major_code);
    }
    std::free(event);
  }
  if (xcb_connection_has_error(c)) failure = QStringLiteral("the connection to the X server broke");
  return failure;
}

// The visual's pixel layout must be the common 8-bit-per-colour one held in 32 bits.
bool isRgb32(xcb_connection_t* c, const xcb_screen_t* screen) {
  if (screen->root_depth != 24 && screen->root_depth != 32) return false;
  bool bpp32 = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem; xcb_format_next(&it))
    if (it.data->depth == screen->root_depth) bpp32 = it.data->bits_per_pixel == 32;
  if (!bpp32) return false;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual)
        return v.data->red_mask == 0xff0000 && v.data->green_mask == 0x00ff00 && v.data->blue_mask == 0x0000ff;
  return false;
}

}  // namespace

X11RootDesktopBackend::X11RootDesktopBackend(QString display) : display_(std::move(display)) {}

std::optional<QString> X11RootDesktopBackend::setDesktopImage(const QUrl& url, const DesktopScreen&) {
  QList<ScreenPicture> everywhere;
  for (const DesktopScreen& s : screens()) everywhere.append({s, url});
  if (everywhere.isEmpty()) everywhere.append({DesktopScreen{}, url});
  // Each screen shows the whole picture.
  return show(everywhere, false);
}

std::optional<QString> X11RootDesktopBackend::setDesktopImages(const QList<ScreenPicture>& pictures) {
  return show(pictures, true);
}

namespace {

// Where each picture goes on a root of `rootRect`. A picture shared by several screens covers
// the rectangle around all of them when spanned.
QList<std::pair<QUrl, QRect>> placesOf(const QList<ScreenPicture>& pictures, const QRect& rootRect, bool spanShared) {
  QList<std::pair<QUrl, QRect>> places;
  for (const ScreenPicture& p : pictures) {
    const QRect place = p.screen.geometry.isEmpty() ? rootRect : p.screen.geometry;
    auto same = std::find_if(places.begin(), places.end(), [&](const auto& e) { return e.first == p.url; });
    if (spanShared && same != places.end())
      same->second = same->second.united(place);
    else
      places.append({p.url, place});
  }
  return places;
}

// The app hands over only pictures within the budget; a file changed since is checked again
// (from its header) before a pixel of it is decoded.
std::optional<QString> overBudget(QImageReader& reader) {
  if (fitsPixelBudget(reader)) return std::nullopt;
  return QStringLiteral("The picture is too large: %1%2%3")
      .arg(reader.size().width())
      .arg(QChar(0x00D7))
      .arg(reader.size().height());
}

QString unreadable(const QList<std::pair<QUrl, QRect>>& places, const QString& why) {
  QStringList files;
  for (const auto& place : places) files.append(place.first.toLocalFile());
  files.removeDuplicates();
  return QStringLiteral("The picture cannot be read for the X root window (%1): %2")
      .arg(files.join(QStringLiteral(", ")), why);
}

// The root's pixels made by the imaging helper (its decode and scaling never enter this
// process) and put into `pixmap` strip by strip as they come: only one strip is held here,
// whatever the pictures' size.
std::optional<QString> streamFromHelper(xcb_connection_t* c, const xcb_screen_t* screen, xcb_pixmap_t pixmap,
                                        xcb_gcontext_t gc, const QList<std::pair<QUrl, QRect>>& places) {
  const int width = screen->width_in_pixels;
  const int height = screen->height_in_pixels;
  QStringList arguments{QStringLiteral("raw"), QString::number(width), QString::number(height)};
  for (const auto& [url, place] : places) {
    // From the header, by our own reader: no decoder is loaded here.
    if (const auto size = ImageSizeReader::readHeaderSize(url.toLocalFile());
        size && !fitsPixelBudget(int64_t(size->width), int64_t(size->height)))
      return QStringLiteral("The picture is too large: %1%2%3")
          .arg(qint64(size->width))
          .arg(QChar(0x00D7))
          .arg(qint64(size->height));
    arguments << url.toLocalFile();
    for (int v : {place.x(), place.y(), place.width(), place.height(), 0, 0, 0, 0}) arguments << QString::number(v);
  }
  QProcess helper;
  helper.start(codec::helperProgram(), arguments, QIODevice::ReadOnly);
  if (!helper.waitForStarted(10'000))
    return QStringLiteral("The image helper could not start: ") + helper.errorString();
  const qsizetype stride = qsizetype(width) * 4;
  // Strips of at most 1 MiB that fit one request each.
  const qsizetype maxBytes = std::min<qsizetype>(qsizetype(xcb_get_maximum_request_length(c)) * 4 - 64, 1 << 20);
  const int rowsPerStrip = int(std::max<qsizetype>(1, maxBytes / stride));
  QByteArray strip;
  strip.reserve(qsizetype(rowsPerStrip) * stride);
  int y = 0;
  while (y < height) {
    const int rows = std::min(rowsPerStrip, height - y);
    const qsizetype want = qsizetype(rows) * stride;
    strip.resize(0);
    while (strip.size() < want) {
      if (helper.bytesAvailable() == 0 && !helper.waitForReadyRead(60'000)) break;
      strip.append(helper.read(want - strip.size()));
    }
    if (strip.size() < want) break;
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(width), uint16_t(rows), 0, int16_t(y), 0,
                  screen->root_depth, uint32_t(want), reinterpret_cast<const uint8_t*>(strip.constData()));
    y += rows;
  }
  if (helper.state() != QProcess::NotRunning && !helper.waitForFinished(y < height ? 1'000 : 60'000)) helper.kill();
  helper.waitForFinished(1'000);
  if (y == height && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0) return std::nullopt;
  const QByteArray report = helper.readAllStandardError();
  if (report.isEmpty()) return unreadable(places, QStringLiteral("the image helper stopped early"));
  try {
    codec::throwHelperFailure(report);
  } catch (const std::exception& e) {
    return unreadable(places, errorText(e));
  }
  return unreadable(places, QString::fromUtf8(report));
}

}  // namespace

std::optional<QString> X11RootDesktopBackend::paint(QImage& root, const QList<ScreenPicture>& pictures,
                                                    bool spanShared) {
  root.fill(Qt::black);
  QPainter painter(&root);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QList<std::pair<QUrl, QRect>> places = placesOf(pictures, root.rect(), spanShared);
  for (const auto& [url, place] : places) {
    QImageReader reader(url.toLocalFile());
    reader.setAutoTransform(true);
    if (auto bad = overBudget(reader)) return bad;
    const QImage picture = reader.read();
    if (picture.isNull())
      return QStringLiteral("The picture cannot be read for the X root window (%1): %2")
          .arg(url.toLocalFile(), reader.errorString());
    // Scaled to cover the place, the overflow cut evenly.
    const QImage scaled = picture.scaled(place.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QPoint from((scaled.width() - place.width()) / 2, (scaled.height() - place.height()) / 2);
    painter.drawImage(place.topLeft(), scaled, QRect(from, place.size()));
  }
  return std::nullopt;
}

std::optional<QString> X11RootDesktopBackend::show(const QList<ScreenPicture>& pictures, bool spanShared) {
  if (pictures.isEmpty()) return QStringLiteral("No display available to set a wallpaper on");
  if (auto bad = checkPictureFiles(pictures)) return bad;
  const QByteArray displayName = display_.toLocal8Bit();
  const QString who =
      QStringLiteral("the X display %1").arg(display_.isEmpty() ? QStringLiteral("(default)") : display_);
  // The pixmaps live on a connection of their own whose resources the server keeps after it
  // closes: only those pixmaps are retained, and freeing one later frees nothing else.
  xcb_connection_t* c = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return QStringLiteral("%1 cannot be reached").arg(who);
  }
  // Each X screen (":0.0", ":0.1") is a root window of its own: each gets its own pixmap with
  // the pictures of its screens, placed in its own coordinates.
  QList<const xcb_screen_t*> roots;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) roots.append(it.data);
  int painted = 0;
  std::optional<QString> failure;
  for (int n = 0; n < roots.size() && !failure; ++n) {
    QList<ScreenPicture> own;
    for (const ScreenPicture& p : pictures)
      if (roots.size() == 1 || p.screen.xScreen == n) own.append(p);
    if (own.isEmpty()) continue;
    if (!roots[n] || !isRgb32(c, roots[n])) {
      failure = QStringLiteral("it uses a pixel format we cannot paint");
      break;
    }
    const xcb_screen_t* screen = roots[n];
    std::optional<QString> pictureFailure;
    Fill fill;
    if (!codec::helperProgram().isEmpty()) {
      const auto places = placesOf(own, QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels), spanShared);
      fill = [&, places](xcb_pixmap_t pixmap, xcb_gcontext_t gc) {
        pictureFailure = streamFromHelper(c, screen, pixmap, gc, places);
        return pictureFailure.has_value();
      };
    } else {
      // Without the helper (a build without it): painted here, held whole while it is put.
      fill = [&](xcb_pixmap_t pixmap, xcb_gcontext_t gc) {
        QImage image(screen->width_in_pixels, screen->height_in_pixels, QImage::Format_RGB32);
        pictureFailure = paint(image, own, spanShared);
        if (!pictureFailure) putImage(c, screen, pixmap, gc, image);
        return pictureFailure.has_value();
      };
    }
    failure = showOn(c, screen, fill);
    // The picture's own failures name the picture, not the display.
    if (pictureFailure) {
      xcb_disconnect(c);
      return pictureFailure;
    }
    if (!failure) ++painted;
  }
  if (!failure && painted == 0) failure = QStringLiteral("no X screen of the pictures' exists");
  if (!failure) xcb_set_close_down_mode(c, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
  if (!failure) failure = pendingError(c);
  xcb_disconnect(c);
  return failure ? std::optional<QString>(QStringLiteral("%1: %2").arg(who, *failure)) : std::nullopt;
}

void X11RootDesktopBackend::putImage(xcb_connection_t* c, const xcb_screen_t* screen, xcb_pixmap_t pixmap,
                                     xcb_gcontext_t gc, const QImage& image) {
  // In strips that fit one request each.
  const uint32_t maxBytes = xcb_get_maximum_request_length(c) * 4 - 64;
  const int stride = int(image.bytesPerLine());
  const int rowsPerStrip = std::max(1, int(maxBytes / uint32_t(stride)));
  for (int y = 0; y < image.height(); y += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, image.height() - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(image.width()), uint16_t(rows), 0, int16_t(y), 0,
                  screen->root_depth, uint32_t(stride * rows), image.constScanLine(y));
  }
}

std::optional<QString> X11RootDesktopBackend::showOn(xcb_connection_t* c, const xcb_screen_t* screen,
                                                     const Fill& fill) {
  const xcb_window_t root = screen->root;

  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, root, screen->width_in_pixels, screen->height_in_pixels);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  const bool filled = !fill(pixmap, gc);
  xcb_free_gc(c, gc);
  if (!filled) {
    xcb_free_pixmap(c, pixmap);
    pendingError(c);
    return QStringLiteral("the picture was not painted");
  }
  if (auto failure = pendingError(c)) {
    xcb_free_pixmap(c, pixmap);
    return failure;
  }

  const xcb_atom_t xrootpmap = atom(c, "_XROOTPMAP_ID");
  const xcb_atom_t esetroot = atom(c, "ESETROOT_PMAP_ID");
  // The previous picture, when a root setter like us left it: its keeper connection is gone,
  // so freeing the client that owns it frees exactly that pixmap (and whatever else that
  // client kept: our own earlier pixmaps of the other X screens, set again just now or next).
  const xcb_pixmap_t oldRoot = pixmapProperty(c, root, xrootpmap);
  const xcb_pixmap_t oldSet = pixmapProperty(c, root, esetroot);
  if (oldRoot != XCB_NONE && oldRoot == oldSet) xcb_kill_client(c, oldSet);
  pendingError(c);  // the old pixmap may be gone already: nothing to free then

  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, xrootpmap, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, esetroot, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
  const uint32_t background[] = {pixmap};
  xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, background);
  xcb_clear_area(c, 0, root, 0, 0, 0, 0);
  if (auto failure = pendingError(c)) return failure;
  // Read back: what compositors and terminals will take for the background.
  if (pixmapProperty(c, root, xrootpmap) != pixmap) return QStringLiteral("the root window did not keep the picture");
  return std::nullopt;
}

}  // namespace quorvel::host

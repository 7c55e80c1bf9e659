// The real binary's first window on screens of several sizes and scales: never larger than
// the screen, centred on it, the title bar on screen.
#include <gtest/gtest.h>
#include <QRect>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSize>

#include "tests/support/app_process.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::AppProcess;

TEST(WindowFitEndToEnd, FirstWindowFitsTheScreenAndIsCentredAtScaleOneAndTwo) {
  struct Case {
    QSize screen;  // device pixels
    double scale;
    QSize window;  // device pixels
  };
  const Case cases[] = {
      {{1920, 1080}, 1.0, {1100, 720}},   // the first size as it is
      {{1024, 600}, 1.0, {1024, 600}},    // a small screen: the whole screen
      {{1600, 1000}, 2.0, {1600, 1000}},  // 800 x 500 at scale 2: the screen, the minimum height
      {{2560, 1600}, 2.0, {2200, 1440}},  // 1280 x 800 at scale 2: fits as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1x%2 at %3").arg(c.screen.width()).arg(c.screen.height()).arg(c.scale).toStdString());
    testing::XvfbDisplay display(c.screen.width(), c.screen.height());
    if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";
    // xdotool, run from here, looks at the same display.
    const QByteArray oldDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", display.name().toUtf8());
    auto restore = qScopeGuard([&] { qputenv("DISPLAY", oldDisplay); });
    AppProcess app;
    app.env().insert(QStringLiteral("DISPLAY"), display.name());
    app.env().insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(c.scale));
    app.writeCatalogue(R"({"webcams":[{"location":"Nowhere","uri":"http://127.0.0.1:9/cam.jpg"}]})");
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForVisibleWindow(20000)) << app.standardError().toStdString();
    const QString window = app.visibleWindows().first();
    const QString shell = QString::fromUtf8(testing::runCommand(
        QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}));
    auto value = [&](const char* key) {
      const auto m = QRegularExpression(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(key)),
                                        QRegularExpression::MultilineOption)
                         .match(shell);
      return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    const QRect geometry(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"));
    EXPECT_TRUE(QRect(QPoint(0, 0), c.screen).contains(geometry)) << shell.toStdString();
    EXPECT_EQ(geometry.size(), c.window) << shell.toStdString();
    EXPECT_NEAR(geometry.x(), (c.screen.width() - geometry.width()) / 2, 2);
    EXPECT_NEAR(geometry.y(), (c.screen.height() - geometry.height()) / 2, 2);
  }
}

// With a window manager's frame around it, at 2x on 1920 x 1080 (960 x 540 logical), the
// whole window fits: the title bar above the inside and the bottom edge both on screen.
TEST(WindowFitEndToEnd, TheFrameCountsAtScaleTwo) {
  const QSize screen(1920, 1080);
  testing::XvfbDisplay display(screen.width(), screen.height());
  if (display.name().isEmpty()) GTEST_SKIP() << "cannot start Xvfb";
  testing::TraylessWindowManager wm(display.name());
  if (const QString why = wm.unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  const QByteArray oldDisplay = qgetenv("DISPLAY");
  qputenv("DISPLAY", display.name().toUtf8());
  auto restore = qScopeGuard([&] { qputenv("DISPLAY", oldDisplay); });
  AppProcess app;
  app.env().insert(QStringLiteral("DISPLAY"), display.name());
  app.env().insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
  app.writeCatalogue(R"({"webcams":[{"location":"Nowhere","uri":"http://127.0.0.1:9/cam.jpg"}]})");
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.waitForVisibleWindow(20000)) << app.standardError().toStdString();
  QRect geometry;
  QString shell;
  // The frame arrives a moment after the window maps; the fit follows it.
  const bool fits = testing::spinUntil(
      [&] {
        const QString window = app.visibleWindows().value(0);
        if (window.isEmpty()) return false;
        // xwininfo, not xdotool: under a reparenting window manager xdotool adds the frame's
        // offset twice to the position it reports.
        shell = QString::fromUtf8(
            testing::runCommand(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}, 10000, display.name()));
        auto value = [&](const char* key) {
          const auto m = QRegularExpression(QStringLiteral("^\\s*%1:\\s+(-?\\d+)$").arg(QLatin1String(key)),
                                            QRegularExpression::MultilineOption)
                             .match(shell);
          return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        geometry =
            QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
        // twm puts its title bar above the inside: the inside starts below the top edge.
        return geometry.y() > 0 && QRect(QPoint(0, 0), screen).contains(geometry);
      },
      std::chrono::seconds(15));
  EXPECT_TRUE(fits) << shell.toStdString();
  EXPECT_LT(geometry.height(), screen.height());
}

}  // namespace
}  // namespace quorvel

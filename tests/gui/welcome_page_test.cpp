// The first start's welcome: it fits the smallest window in both schemes, says where the app
// lives, and answers with the box as left and the place to begin. With QUORVEL_SCREENSHOT_DIR
// set, each size and scheme is saved there as welcome_<scheme>_<width>x<height>.png.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/widgets/theme.h"
#include "app/widgets/welcome_page.h"

namespace quorvel {
namespace {

TEST(WelcomePage, FitsTheSmallestWindowInBothSchemesWithEveryControlInView) {
  const QString dir = qEnvironmentVariable("QUORVEL_SCREENSHOT_DIR");
  for (const theme::Scheme scheme : {theme::Scheme::light, theme::Scheme::dark}) {
    theme::apply(scheme);
    for (const QSize size : {QSize(1100, 720), QSize(450, 500)}) {
      const QString name = QStringLiteral("welcome_%1_%2x%3")
                               .arg(scheme == theme::Scheme::dark ? "dark" : "light")
                               .arg(size.width())
                               .arg(size.height());
      SCOPED_TRACE(name.toStdString());
      QWidget window;
      window.resize(size);
      auto* page = new WelcomePage(&window, true, false, QStringLiteral("analytics.quorvel.app"));
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      QApplication::processEvents();
      EXPECT_EQ(page->geometry(), window.rect());
      // Every control and line is whole inside the window, without scrolling.
      for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisible() || !(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w))) continue;
        const QRect at(w->mapTo(&window, QPoint(0, 0)), w->size());
        EXPECT_TRUE(window.rect().contains(at)) << w->objectName().toStdString() << " at " << at.x() << "," << at.y()
                                                << " " << at.width() << "x" << at.height();
      }
      if (!dir.isEmpty()) window.grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
    }
  }

  // A change of scheme while it is open reaches it.
  theme::apply(theme::Scheme::light);
  QWidget window;
  window.resize(450, 500);
  new WelcomePage(&window, true, false, QString());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  theme::apply(theme::Scheme::dark);
  QApplication::processEvents();
  EXPECT_EQ(window.grab().toImage().pixelColor(2, 2), theme::colors(theme::Scheme::dark).surface);
  theme::apply(theme::Scheme::light);
}

TEST(WelcomePage, SaysWhereTheAppLivesAndAnswersWithTheBoxAndTheStart) {
  const struct {
    const char* what;
    bool preset;  // DO_NOT_TRACK=1 pre-sets the box off
    bool untick;  // the user clicks the box once
    const char* button;
    bool counts;
    WelcomePage::Start start;
  } cases[] = {
      {"as it comes, the list", true, false, "welcomeSearch", true, WelcomePage::Start::search},
      {"unticked, the map", true, true, "welcomeMap", false, WelcomePage::Start::map},
      {"pre-set off, left so", false, false, "welcomeSearch", false, WelcomePage::Start::search},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget window;
    window.resize(450, 500);
    auto* behind = new QPushButton(QStringLiteral("Behind"), &window);  // the home screen's part
    auto* page = new WelcomePage(&window, c.preset, true, QStringLiteral("analytics.quorvel.app"));
    std::optional<WelcomePage::Answer> answer;
    int answers = 0;
    page->onAnswered = [&](const WelcomePage::Answer& a) {
      answer = a;
      ++answers;
    };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* box = page->findChild<QCheckBox*>("welcomeUsageCounts");
    EXPECT_EQ(box->isChecked(), c.preset);
    // The keyboard stays on the page: Tab goes round its three controls.
    window.activateWindow();
    page->findChild<QPushButton*>("welcomeSearch")->setFocus();
    QStringList visited;
    for (int i = 0; i < 4; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      ASSERT_TRUE(QApplication::focusWidget());
      EXPECT_NE(QApplication::focusWidget(), behind);
      visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, (QStringList{"welcomeMap", "welcomeUsageCounts", "welcomeSearch", "welcomeMap"}));
    EXPECT_EQ(page->findChild<QLabel*>("welcomeWhere")->text(), WelcomePage::whereItLives(true));
    EXPECT_TRUE(page->findChild<QLabel*>("welcomeSmall")->text().contains("analytics.quorvel.app"));
    if (c.untick) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QTest::mouseClick(page->findChild<QPushButton*>(c.button), Qt::LeftButton);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->usageCounts, c.counts);
    EXPECT_EQ(answer->start, c.start);
    EXPECT_FALSE(page->isVisible());
    QTest::mouseClick(page->findChild<QPushButton*>("welcomeSearch"), Qt::LeftButton);
    EXPECT_EQ(answers, 1);
  }
  // Without a tray host it says what closing does and how to come back.
  EXPECT_EQ(WelcomePage::whereItLives(false),
            QStringLiteral("Closing the window keeps it running; start it again to bring it back. Ctrl+Q quits."));
}

}  // namespace
}  // namespace quorvel

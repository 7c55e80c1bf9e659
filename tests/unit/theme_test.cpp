// The colour schemes: every text colour the screens use is readable on its background (WCAG
// AA, 4.5 : 1) in both variants, and applying a scheme changes the application palette.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>

#include "app/widgets/theme.h"

namespace quorvel {
namespace {

TEST(Theme, EveryTextPairMeetsAaContrastInBothSchemes) {
  for (theme::Scheme scheme : {theme::Scheme::light, theme::Scheme::dark}) {
    SCOPED_TRACE(scheme == theme::Scheme::dark ? "dark" : "light");
    const auto pairs = theme::textPairs(scheme);
    // The floor of 12 keeps the loop below from passing on an empty or shortened list of pairs.
    EXPECT_GE(pairs.size(), 12);
    for (const theme::TextPair& p : pairs)
      EXPECT_GE(theme::contrastRatio(p.text, p.background), 4.5)
          << p.name.toStdString() << ": " << p.text.name().toStdString() << " on " << p.background.name().toStdString();
  }
}

TEST(Theme, ContrastRatioMatchesTheWcagFormula) {
  struct Case {
    QColor text, background;
    double ratio;
  };
  // Black on white gives (1 + 0.05) / (0 + 0.05) = 21, the largest ratio there is, and equal
  // colours give 1. Grey 0x77 lands just under the 4.5 limit. Fully transparent black counts as
  // the white behind it, so alpha has to be blended in before the ratio is taken.
  const Case cases[] = {{Qt::black, Qt::white, 21.0},
                        {Qt::white, Qt::white, 1.0},
                        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
                        {QColor(0, 0, 0, 0), Qt::white, 1.0}};
  for (const Case& c : cases) EXPECT_NEAR(theme::contrastRatio(c.text, c.background), c.ratio, 0.01);
}

TEST(Theme, ApplyingASchemeSetsThePaletteAndSaysSoOnce) {
  // The spy is attached before the first apply, so its count covers both calls with dark: the one
  // that changes the scheme signals, the repeated one stays silent. This needs a scheme other than
  // dark to be active when the test starts.
  QSignalSpy changed(&theme::notifier(), &theme::Notifier::changed);
  theme::apply(theme::Scheme::dark);
  EXPECT_EQ(theme::scheme(), theme::Scheme::dark);
  const QPalette dark = QApplication::palette();
  EXPECT_LT(dark.color(QPalette::Window).lightness(), 60);
  EXPECT_GT(dark.color(QPalette::WindowText).lightness(), 180);
  EXPECT_EQ(dark.color(QPalette::Highlight), theme::colors(theme::Scheme::dark).primary);
  EXPECT_EQ(theme::primary(), theme::colors(theme::Scheme::dark).primary);
  theme::apply(theme::Scheme::dark);
  EXPECT_EQ(changed.count(), 1);
  theme::apply(theme::Scheme::light);
  EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 200);
  EXPECT_EQ(changed.count(), 2);
}

}  // namespace
}  // namespace quorvel

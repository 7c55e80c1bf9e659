// What one picture becomes on the desktop: crops, composition and the pictures handed over,
// for the shapes of desktops people have.
#include <gtest/gtest.h>

#include "app/services/wallpaper_planner.h"

namespace quorvel {
namespace {

// Hands hand-built desktops to WallpaperPlanner::plan and compares the whole returned plan: which
// crops to write, whether one composition is made, and which file each screen receives. An input
// carries the screens, the desktop's way of laying out pictures, the chosen screen, the source and
// its size; the plan answers either with one file per screen or with a single file for all. The
// paths here are only compared as text, so nothing has to exist on disk. A further test checks the
// screen scale and when the desktop's way has to be asked.
const QString kDir = QStringLiteral("/data");
const QString kSource = QStringLiteral("/data/picture.jpg");
// The chosen screen's crop goes into this slot without a number, as does the one crop shared by
// all screens. With screen 1 chosen, the crop for screen 0 goes to the numbered slot below
// instead, so the two cannot overwrite each other.
const QString kCropped = QStringLiteral("/data/quorvel-wallpaper-cropped.jpg");
const QString kCropped0 = QStringLiteral("/data/quorvel-wallpaper-cropped-0.jpg");
const QString kComposed = QStringLiteral("/data/quorvel-wallpaper-composed.jpg");

// The picture is 3200 x 1800 (16:9). Its crops, worked out by hand:
const CropRect kWhole{0, 0, 3200, 1800};
// The 320 columns left over are split evenly: (3200 - 2880) / 2 gives x = 160.
const CropRect kFor16by10{160, 0, 2880, 1800};    // 1800 * 1.6 wide, centred
// The width 1012.5 rounds to 1013. The centre lies at 0.25 * 3200 = 800, and half a width to its
// left is about 293.5, which gives x = 294.
const CropRect kForPortrait{294, 0, 1013, 1800};  // 1800 * 9/16 wide, centred on a quarter

// The logical size decides the shape of the crop, the device rectangle where the screen lies on
// the desktop. The centre is a fraction of the picture, not of the screen.
PlanScreen listed(const char* name, QSizeF logical, QRect device, QPointF centre = {0.5, 0.5}) {
  return {true, QString::fromLatin1(name), logical, device, centre};
}
// The leading false marks a screen known only by its size: it has no name to address it by and no
// place, so no picture can be handed to it alone.
PlanScreen unlisted(QSizeF logical) { return {false, QString(), logical, QRect(), {0.5, 0.5}}; }

// The place is in device pixels of the desktop, the crop in pixels of the source. Both have the
// same shape, so nothing is stretched: 2880 x 1800 into 1920 x 1200 shrinks by 1.5 both ways.
struct Part {
  QRect place;
  QRect crop;
};

// One row of the table: the input first, then the complete expected plan, so an extra crop or a
// stray file fails as surely as a missing one.
struct PlanCase {
  const char* name;
  QList<PlanScreen> screens;
  std::optional<DesktopLayout> layout;
  // Index into `screens`. It may point past the end, as in the row where a screen was removed.
  int selected;
  // Expected:
  QList<WallpaperPlan::Crop> crops;
  // In the order of `screens`, since parts are compared by index.
  QList<Part> composed;         // empty: no composition
  QList<ScreenPicture> handed;  // empty: one picture for all, `single`
  // Stays empty when `handed` is filled: a plan gives either pictures per screen or this one.
  QString single;
};

TEST(WallpaperPlannerTest, PlansCropsCompositionAndPicturesForEachDesktopShape) {
  const QSizeF fhd(1920, 1080), wide(1920, 1200), portrait(1080, 1920);
  const QRect left(0, 0, 1920, 1200), right(1920, 0, 1920, 1080);
  const QRect top(0, 0, 1920, 1080), below(0, 1080, 1920, 1200);
  // The usual pair: A is 16:10 and needs a crop of the 16:9 picture, B is 16:9 and takes it whole.
  // One desktop thus covers both outcomes.
  const auto A = [&] { return listed("DP-1", wide, left); };
  const auto B = [&] { return listed("DP-2", fhd, right); };
  using L = DesktopLayout;

  // Each crop reads as screen index, rectangle, file. In the row with each screen its own and
  // screen 1 chosen, DP-1 is cut to 2880 x 1800 in slot 0, while DP-2 matches the picture's shape
  // and gets the source, so only one crop is listed.
  const PlanCase cases[] = {
      {"one screen of another shape: its crop, one picture",
       {listed("eDP-1", wide, left)},
       std::nullopt,
       0,
       {{0, kFor16by10, kCropped}},
       {},
       {},
       kCropped},
      {"one screen of the picture's shape: the picture itself, nothing written",
       {listed("eDP-1", fhd, top)},
       std::nullopt,
       0,
       {},
       {},
       {},
       kSource},
      {"one screen: the desktop's way does not matter",
       {listed("eDP-1", wide, left)},
       L::spanned,
       0,
       {{0, kFor16by10, kCropped}},
       {},
       {},
       kCropped},

      {"two side by side, each its own: the unchosen crop has its own slot",
       {A(), B()},
       L::perScreen,
       1,
       {{0, kFor16by10, kCropped0}},
       {},
       {{"DP-1", left, kCropped0}, {"DP-2", right, kSource}},
       {}},
      {"two side by side, spanned: pieces placed in one picture",
       {A(), B()},
       L::spanned,
       0,
       {},
       {{left, QRect(160, 0, 2880, 1800)}, {right, QRect(0, 0, 3200, 1800)}},
       {{"DP-1", left, kComposed}, {"DP-2", right, kComposed}},
       {}},
      {"two side by side, one picture on all: the chosen crop everywhere",
       {A(), B()},
       L::single,
       0,
       {{0, kFor16by10, kCropped}},
       {},
       {{"DP-1", left, kCropped}, {"DP-2", right, kCropped}},
       {}},

      {"stacked, spanned",
       {listed("HDMI-1", fhd, top), listed("HDMI-2", wide, below)},
       L::spanned,
       1,
       {},
       {{top, QRect(0, 0, 3200, 1800)}, {below, QRect(160, 0, 2880, 1800)}},
       {{"HDMI-1", top, kComposed}, {"HDMI-2", below, kComposed}},
       {}},
      {"stacked, one picture on all: the chosen (lower) screen's crop",
       {listed("HDMI-1", fhd, top), listed("HDMI-2", wide, below)},
       L::single,
       1,
       {{1, kFor16by10, kCropped}},
       {},
       {{"HDMI-1", top, kCropped}, {"HDMI-2", below, kCropped}},
       {}},

      // A 2x screen of 1280 x 800 logical pixels fills 2560 x 1600 device pixels: the shape
      // comes from the logical size, the place from device pixels.
      {"mixed scale, spanned: places in device pixels",
       {listed("eDP-1", QSizeF(1280, 800), QRect(0, 0, 2560, 1600)), listed("DP-1", fhd, QRect(2560, 0, 1920, 1080))},
       L::spanned,
       0,
       {},
       {{QRect(0, 0, 2560, 1600), QRect(160, 0, 2880, 1800)}, {QRect(2560, 0, 1920, 1080), QRect(0, 0, 3200, 1800)}},
       {{"eDP-1", QRect(0, 0, 2560, 1600), kComposed}, {"DP-1", QRect(2560, 0, 1920, 1080), kComposed}},
       {}},
      {"mixed scale, each its own",
       {listed("eDP-1", QSizeF(1280, 800), QRect(0, 0, 2560, 1600)), listed("DP-1", fhd, QRect(2560, 0, 1920, 1080))},
       L::perScreen,
       0,
       {{0, kFor16by10, kCropped}},
       {},
       {{"eDP-1", QRect(0, 0, 2560, 1600), kCropped}, {"DP-1", QRect(2560, 0, 1920, 1080), kSource}},
       {}},

      {"a portrait screen beside a landscape one, its frame moved to the left",
       {listed("DP-1", portrait, QRect(0, 0, 1080, 1920), QPointF(0.25, 0.5)),
        listed("DP-2", fhd, QRect(1080, 0, 1920, 1080))},
       L::perScreen,
       0,
       {{0, kForPortrait, kCropped}},
       {},
       {{"DP-1", QRect(0, 0, 1080, 1920), kCropped}, {"DP-2", QRect(1080, 0, 1920, 1080), kSource}},
       {}},

      // The list was reloaded with one screen left while the second was still the chosen one.
      {"a screen removed: the one left takes the choice, no slot for the gone one",
       {listed("DP-1", wide, left)},
       L::perScreen,
       1,
       {{0, kFor16by10, kCropped}},
       {},
       {},
       kCropped},
      {"spanned without every screen's place: one picture on all",
       {A(), listed("DP-2", fhd, QRect())},
       L::spanned,
       0,
       {{0, kFor16by10, kCropped}},
       {},
       {{"DP-1", left, kCropped}, {"DP-2", QRect(), kCropped}},
       {}},
      {"screens the platform did not list: one picture, the desktop's way unasked",
       {unlisted(wide), unlisted(fhd)},
       L::perScreen,
       1,
       {},
       {},
       {},
       kSource},
  };

  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The flags for a desktop that cuts centred and for an upright source keep their defaults
    // here. Under those, even a centred 16:10 screen is expected to get a written crop.
    WallpaperPlanInput in;
    in.screens = c.screens;
    in.layout = c.layout;
    in.selected = c.selected;
    in.source = kSource;
    in.pictureSize = {3200, 1800};
    in.slotDir = kDir;
    const WallpaperPlan plan = WallpaperPlanner::plan(in);

    // Compares the order of the crops too, not only their contents.
    EXPECT_EQ(plan.crops, c.crops);
    // Has to hold before the parts are looked at. An ASSERT leaves the whole test, so the rows
    // after a failing one do not run.
    ASSERT_EQ(plan.composition.has_value(), !c.composed.isEmpty());
    if (plan.composition) {
      EXPECT_EQ(plan.composition->file, kComposed);
      // Guards the indexing below against lists of different length.
      ASSERT_EQ(plan.composition->parts.size(), c.composed.size());
      for (int i = 0; i < c.composed.size(); ++i) {
        // Parts are cut straight from the source, never from a crop file, which is why the spanned
        // rows with a composition expect no crops.
        EXPECT_EQ(plan.composition->parts[i].file, kSource);
        EXPECT_EQ(plan.composition->parts[i].place, c.composed[i].place) << i;
        EXPECT_EQ(plan.composition->parts[i].crop, c.composed[i].crop) << i;
      }
    }
    ASSERT_EQ(plan.screens.size(), c.handed.size());
    for (int i = 0; i < c.handed.size(); ++i) {
      EXPECT_EQ(plan.screens[i].name, c.handed[i].name) << i;
      EXPECT_EQ(plan.screens[i].geometry, c.handed[i].geometry) << i;
      EXPECT_EQ(plan.screens[i].file, c.handed[i].file) << i;
    }
    // Having a list of screens is what makes a plan per screen; with an empty list the caller must
    // use `single`.
    EXPECT_EQ(plan.perScreen(), !c.handed.isEmpty());
    EXPECT_EQ(plan.single, c.single);
    // Every file the plan hands over exists by then: the source or a file it writes.
    for (const ScreenPicture& p : plan.screens) {
      // Catches a plan that names a slot it never fills, such as a numbered crop missing from
      // `crops`.
      const bool written = p.file == kSource || (plan.composition && p.file == plan.composition->file) ||
                           std::any_of(plan.crops.begin(), plan.crops.end(),
                                       [&](const WallpaperPlan::Crop& k) { return k.file == p.file; });
      EXPECT_TRUE(written) << p.file.toStdString();
    }
  }
}

// A desktop that shows a picture scaled to cover each screen, cut evenly, makes the centred
// crop itself: a screen whose crop is the centred one gets the picture as it came, unless the
// file is also shown on a screen where the desktop would cut another piece, or the picture is
// stored turned.
TEST(WallpaperPlannerTest, ADesktopThatCutsCentredIsGivenThePictureForCentredScreens) {
  const QSizeF fhd(1920, 1080), wide(1920, 1200), portrait(1080, 1920);
  // Has the same 16:10 shape as `left`, yet some rows pair it with an fhd or portrait logical
  // size. The expected cuts follow the logical size, so this rectangle does not make those screens
  // alike.
  const QRect left(0, 0, 1920, 1200), right(1920, 0, 1920, 1200);
  // With `aside` the centre is at 0.3 * 3200 = 960. A frame 2880 wide would start at -480, so it
  // cannot be the centred one at x = 160.
  const QPointF middle(0.5, 0.5), aside(0.3, 0.5);
  using L = DesktopLayout;
  struct Case {
    const char* name;
    QList<PlanScreen> screens;
    std::optional<DesktopLayout> layout;
    // Whether the desktop itself scales to cover and cuts evenly. Only then may a centred crop be
    // left out.
    bool fills;
    // False when the file stores the picture turned, in which case the crop is still written even
    // for a centred frame.
    bool upright;
    QList<int> cropped;  // monitors whose crop is written
    // Its length tells the two kinds of plan apart only together with the number of screens: two
    // unlisted screens still give one entry.
    QStringList handed;  // per screen; one entry: the single picture
  } cases[] = {
      {"one screen, centre in the middle",
       {listed("eDP-1", wide, left, middle)},
       std::nullopt,
       true,
       true,
       {},
       {kSource}},
      {"a desktop that fits another way still gets the crop",
       {listed("eDP-1", wide, left, middle)},
       std::nullopt,
       false,
       true,
       {0},
       {kCropped}},
      {"the centre moved: the desktop would cut another piece",
       {listed("eDP-1", wide, left, aside)},
       std::nullopt,
       true,
       true,
       {0},
       {kCropped}},
      {"a picture stored turned is turned by the crop",
       {listed("eDP-1", wide, left, middle)},
       std::nullopt,
       true,
       false,
       {0},
       {kCropped}},
      {"one picture on two screens of one shape",
       {listed("DP-1", wide, left), listed("DP-2", wide, right)},
       L::single,
       true,
       true,
       {},
       {kSource, kSource}},
      {"one picture on two shapes: the other screen would show more of it",
       {listed("DP-1", wide, left), listed("DP-2", fhd, right)},
       L::single,
       true,
       true,
       {0},
       {kCropped, kCropped}},
      {"each its own: the centred one uncut, the moved one cut",
       {listed("DP-1", wide, left), listed("DP-2", portrait, right, QPointF(0.25, 0.5))},
       L::perScreen,
       true,
       true,
       {1},
       {kSource, QStringLiteral("/data/quorvel-wallpaper-cropped-1.jpg")}},
      {"unlisted screens of two shapes: one picture, cut for the chosen",
       {unlisted(wide), unlisted(fhd)},
       std::nullopt,
       true,
       true,
       {0},
       {kCropped}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WallpaperPlanInput in;
    in.screens = c.screens;
    in.layout = c.layout;
    // Screen 0 is chosen in each row, so its crop uses the plain slot and that of screen 1 the
    // slot ending in -1.
    in.selected = 0;
    in.source = kSource;
    in.pictureSize = {3200, 1800};
    in.slotDir = kDir;
    in.desktopFillsCentred = c.fills;
    in.sourceUpright = c.upright;
    const WallpaperPlan plan = WallpaperPlanner::plan(in);
    QList<int> cropped;
    // Only the screen indexes are kept, because this test asks whether a crop is written; the
    // table above checks the rectangles.
    for (const WallpaperPlan::Crop& k : plan.crops) cropped.append(k.monitor);
    EXPECT_EQ(cropped, c.cropped);
    QStringList handed;
    for (const ScreenPicture& p : plan.screens) handed.append(p.file);
    // Folds both kinds of plan into one list, so a single picture compares as a list of one.
    if (!plan.perScreen()) handed.append(plan.single);
    EXPECT_EQ(handed, c.handed);
  }

  // Spanned desktops get the composition whatever their fitting: it is already whole.
  WallpaperPlanInput in;
  // Two centred screens of one shape, which would both get the plain source if they were not
  // spanned. The composition must come even so, since each screen shows only its piece of it.
  in.screens = {listed("DP-1", wide, left), listed("DP-2", wide, right)};
  in.layout = L::spanned;
  in.source = kSource;
  in.pictureSize = {3200, 1800};
  in.slotDir = kDir;
  in.desktopFillsCentred = true;
  EXPECT_TRUE(WallpaperPlanner::plan(in).composition.has_value());
}

// Scale is device width over logical width and exists only for a screen with a known place. The
// desktop's way matters only when several screens can be given pictures separately.
TEST(WallpaperPlannerTest, NamesUnitsAndAsksForTheDesktopsWayOnlyWhenItMatters) {
  EXPECT_EQ(listed("eDP-1", QSizeF(1280, 800), QRect(0, 0, 2560, 1600)).scale(), 2.0);
  // 1920 / 1280 = 1.5, a fractional scale that must not be rounded to a whole number.
  EXPECT_EQ(listed("DP-1", QSizeF(1280, 720), QRect(0, 0, 1920, 1080)).scale(), 1.5);
  // Without a device rectangle there is nothing to divide, so the result is empty rather than 0 or
  // 1.
  EXPECT_FALSE(listed("DP-1", QSizeF(1920, 1080), QRect()).scale());
  EXPECT_FALSE(unlisted(QSizeF(1920, 1080)).scale());

  const PlanScreen a = listed("DP-1", QSizeF(1920, 1080), QRect(0, 0, 1920, 1080));
  // Same shape as `a` on purpose: two listed screens are enough to need the desktop's way, even
  // when their crops would be equal.
  const PlanScreen b = listed("DP-2", QSizeF(1920, 1080), QRect(1920, 0, 1920, 1080));
  EXPECT_FALSE(WallpaperPlanner::needsDesktopLayout({}));
  EXPECT_FALSE(WallpaperPlanner::needsDesktopLayout({a}));
  EXPECT_TRUE(WallpaperPlanner::needsDesktopLayout({a, b}));
  // One unlisted screen is enough to rule out separate pictures, so asking would change nothing.
  EXPECT_FALSE(WallpaperPlanner::needsDesktopLayout({a, unlisted(QSizeF(1920, 1080))}));

  // A screen of no size crops as the fallback shape instead of dividing by zero.
  EXPECT_EQ(WallpaperPlanner::cropRect(unlisted(QSizeF()), {3200, 1800}),
            WallpaperPlanner::cropRect(unlisted(QSizeF(1600, 900)), {3200, 1800}));
}

}  // namespace
}  // namespace quorvel

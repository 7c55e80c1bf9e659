// The state file: what is written, in which order, and each rule of the restore.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>

#include "app/providers/app_state.h"
#include "app/utils/app_paths.h"
#include "tests/support/app_state_access.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::TempHome;

// Saves and restores the app's state through a real state.json below a temporary home. A test sets
// fields directly through fieldsOf, calls saveState and compares the bytes, or writes a text of
// its own and lets restoreStateSync read it, which returns the index of the location to select. A
// restore that should prove something about the file uses a second AppState, which needs its
// webcams before the call, since the selection is saved as an address and looked up among them.
// The last two tests need no file and check the listeners and the selection alone.
class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder must exist before writeState can create a file in it.
    QDir().mkpath(AppPaths::configDir());
    // Two monitors make 0 and 1 the valid monitor indexes, and three webcams make 0 to 2 the valid
    // selections. The third webcam has no name, so its address alone identifies it.
    testing::fieldsOf(state).monitors = {QSizeF(1920, 1080), QSizeF(2560, 1440)};
    testing::fieldsOf(state).webcams = {Webcam{"A", "http://h/a.jpg"}, Webcam{"B", "http://h/b.jpg"},
                                        Webcam{"", "http://h/c.jpg"}};
  }
  void writeState(const QByteArray& text) {
    QFile f(AppState::stateFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  // A file that cannot be opened reads as empty, so a missing file fails a comparison with
  // expected text instead of stopping the test.
  QByteArray readState() {
    QFile f(AppState::stateFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Declared before state, so the temporary home is in place when the AppState is constructed and
  // is removed after it.
  TempHome home;
  AppState state;
};

// These are the defaults that the later cases fall back to when a key is missing or refused.
TEST_F(StateFile, NoFileSelectsTheFirstLocationWithDefaults) {
  EXPECT_EQ(state.restoreStateSync(), 0);
  EXPECT_FALSE(state.wallpaperMode());
  EXPECT_FALSE(state.upsampleOn());
  EXPECT_FALSE(state.aspectFillOn());
  EXPECT_EQ(state.monitorIndex(), 0);
}

TEST_F(StateFile, WrittenCompactlyInKeyOrder) {
  testing::fieldsOf(state).selectedIndex = 1;
  testing::fieldsOf(state).cropCentersByUri["http://h/b.jpg"]["1"] = QPointF(0.25, 0.75);
  // 90,000,999 microseconds are 90,000.999 milliseconds. The file gets 90000, so the rest is cut
  // off and not rounded up.
  testing::fieldsOf(state).aiDurations[AiVariant::fill] = std::chrono::microseconds(90'000'999);
  testing::fieldsOf(state).aspectFillOn = true;
  testing::fieldsOf(state).wallpaperMode = true;
  testing::fieldsOf(state).monitorIndex = 1;
  state.saveState();
  // Compared byte for byte, so the order of the keys and the lack of blanks are both fixed. The
  // fill duration is written twice, under its variant and as the older single value. Night mode
  // and rotation are at their defaults and leave no key.
  EXPECT_EQ(readState(), R"({"selected_uri":"http://h/b.jpg","crop_centers":{"http://h/b.jpg":{"1":[0.25,0.75]}},)"
                         R"("ai_durations_ms":{"fill":90000},"ai_duration_ms":90000,"wallpaper_active":true,)"
                         R"("ai_upsample":false,"ai_aspect_fill":true,"monitor_index":1})");
}

// With no webcam there is no address to save, so selected_uri is left out and not written as null.
// Empty crop centres and durations leave no key either.
TEST_F(StateFile, EmptyCatalogueWritesNoSelectionAndOnlyTheAlwaysKeys) {
  testing::fieldsOf(state).webcams.clear();
  state.saveState();
  EXPECT_EQ(readState(), R"({"wallpaper_active":false,"ai_upsample":false,"ai_aspect_fill":false,"monitor_index":0})");
}

TEST_F(StateFile, RoundTripRestoresEveryPersistedField) {
  testing::fieldsOf(state).selectedIndex = 2;
  testing::fieldsOf(state).cropCentersByUri["http://h/c.jpg"]["0"] = QPointF(0.1, 0.9);
  // A whole number of milliseconds, so nothing is cut off in the file and the restored duration
  // can be equal.
  testing::fieldsOf(state).aiDurations[AiVariant::upsample] = std::chrono::seconds(1200);
  testing::fieldsOf(state).upsampleOn = true;
  testing::fieldsOf(state).aspectFillOn = true;
  testing::fieldsOf(state).wallpaperMode = true;
  testing::fieldsOf(state).monitorIndex = 1;
  state.saveState();

  AppState other;
  // The monitors must be set before the restore: the saved index 1 is checked against this list
  // and would fall back to 0 without them.
  testing::fieldsOf(other).monitors = state.monitors();
  testing::fieldsOf(other).webcams = state.webcams();
  EXPECT_EQ(other.restoreStateSync(), 2);
  EXPECT_EQ(other.cropCentersByUri(), state.cropCentersByUri());
  EXPECT_EQ(other.aiDurations(), state.aiDurations());
  EXPECT_TRUE(other.upsampleOn() && other.aspectFillOn() && other.wallpaperMode());
  EXPECT_EQ(other.monitorIndex(), 1);
}

// One text for the state file and what a restore must make of it: the returned index, the
// wallpaper switch and the monitor. A refused value shows as 0, false or 0.
struct RestoreCase {
  const char* name;
  const char* text;
  int index;
  bool wallpaper;
  int monitor;
};

// A broken file restores nothing, but in a readable one each key is judged on its own: monitor
// index 5 is refused while the wallpaper switch and the address beside it are kept. Types are
// strict, so 1.0 is no index and "true" is no switch. An address is trimmed before the lookup but
// must match in letter case.
TEST_F(StateFile, RestoreRules) {
  const RestoreCase cases[] = {
      {"malformed", "{", 0, false, 0},
      {"not an object", "[1,2]", 0, false, 0},
      {"monitor out of range keeps others",
       R"({"monitor_index":5,"wallpaper_active":true,"selected_uri":"http://h/b.jpg"})", 1, true, 0},
      {"monitor negative", R"({"monitor_index":-1})", 0, false, 0},
      {"monitor real", R"({"monitor_index":1.0})", 0, false, 0},
      {"monitor valid", R"({"monitor_index":1})", 0, false, 1},
      {"wallpaper as text", R"({"wallpaper_active":"true"})", 0, false, 0},
      {"unknown uri", R"({"selected_uri":"http://h/zzz.jpg"})", 0, false, 0},
      {"uri is trimmed", R"({"selected_uri":"  http://h/c.jpg "})", 2, false, 0},
      {"uri case matters", R"({"selected_uri":"HTTP://h/c.jpg"})", 0, false, 0},
      {"uri null", R"({"selected_uri":null})", 0, false, 0},
      {"uri blank", R"({"selected_uri":"  "})", 0, false, 0},
  };
  for (const auto& c : cases) {
    // A new AppState for each text, so a value restored by an earlier case cannot hide a refusal.
    AppState fresh;
    testing::fieldsOf(fresh).monitors = state.monitors();
    testing::fieldsOf(fresh).webcams = state.webcams();
    writeState(c.text);
    EXPECT_EQ(fresh.restoreStateSync(), c.index) << c.name;
    EXPECT_EQ(fresh.wallpaperMode(), c.wallpaper) << c.name;
    EXPECT_EQ(fresh.monitorIndex(), c.monitor) << c.name;
  }
}

TEST_F(StateFile, NightModeRotationAndRefreshIntervalRoundTripAndRefuseUnknownValues) {
  testing::fieldsOf(state).nightMode = NightMode::followDaylight;
  testing::fieldsOf(state).rotateMinutes = 180;
  state.saveState();
  // The refresh interval is still at its default of 2 minutes here and is not written, so the
  // object ends with the rotation.
  EXPECT_TRUE(readState().endsWith(R"("monitor_index":0,"night_mode":"follow_daylight","rotate_minutes":180})"))
      << readState().toStdString();
  AppState other;
  testing::fieldsOf(other).webcams = state.webcams();
  other.restoreStateSync();
  EXPECT_EQ(other.nightMode(), NightMode::followDaylight);
  EXPECT_EQ(other.rotateMinutes(), 180);
  EXPECT_EQ(other.refreshMinutes(), 2);
  // The setter saves by itself, as no saveState stands between it and the check. The night mode
  // and rotation restored a moment ago are written again with it.
  other.setRefreshMinutes(15);
  EXPECT_TRUE(readState().endsWith(R"("rotate_minutes":180,"refresh_minutes":15})")) << readState().toStdString();

  struct Case {
    const char* text;
    NightMode mode;
    int minutes;
    // Rows that leave this out expect the default of 2, either because the key is missing or
    // because its value is refused.
    int refresh = 2;
  } cases[] = {
      {R"({"night_mode":"last_daylight","rotate_minutes":1440})", NightMode::lastDaylight, 1440},
      {R"({"night_mode":"best_light","rotate_minutes":60})", NightMode::bestLight, 60},
      {R"({"night_mode":"live","rotate_minutes":60,"refresh_minutes":60})", NightMode::live, 60, 60},
      {R"({"rotate_minutes":90,"refresh_minutes":1})", NightMode::live, 90, 1},
      {R"({"night_mode":"Follow_Daylight","rotate_minutes":3,"refresh_minutes":0})", NightMode::live, 0},
      {R"({"refresh_minutes":61})", NightMode::live, 0},
      {R"({"refresh_minutes":"5"})", NightMode::live, 0},
      {R"({"night_mode":1,"rotate_minutes":"60"})", NightMode::live, 0},
      {R"({"night_mode":null,"rotate_minutes":60.0})", NightMode::live, 0},
      {R"({"rotate_minutes":-60})", NightMode::live, 0},
      {R"({"rotate_minutes":18446744073709551676})", NightMode::live, 0},
  };
  // Refused values fall back to the live mode, to a rotation of 0 and to a refresh of 2. For the
  // refresh, 1 and 60 are accepted while 0 and 61 are not. The long rotation number is 2^64 + 60:
  // cut down to 64 bits it would be 60, an accepted value, so it must be refused before any such
  // conversion.
  for (const Case& c : cases) {
    AppState fresh;
    testing::fieldsOf(fresh).webcams = state.webcams();
    writeState(c.text);
    fresh.restoreStateSync();
    EXPECT_EQ(fresh.nightMode(), c.mode) << c.text;
    EXPECT_EQ(fresh.rotateMinutes(), c.minutes) << c.text;
    EXPECT_EQ(fresh.refreshMinutes(), c.refresh) << c.text;
  }
}

// Each entry is judged by itself. Under "A" the keys "0" and "4" hold two numbers and stay, while
// three numbers, a text in the pair and a plain string are dropped. "B" has no usable entry left
// and disappears as a whole, "C" is no object, so "A" and "D" make the two that are counted.
TEST_F(StateFile, CropCentresKeepOnlyPairsOfNumbers) {
  writeState(R"({"crop_centers":{
      "A":{"0":[0.2,0.3],"1":[1,2,3],"2":[0.5,"x"],"3":"no","4":[7,-1]},
      "B":{"0":[1,2,3]},
      "C":"not an object",
      "D":{"1":[0,1]}}})");
  state.restoreStateSync();
  ASSERT_EQ(state.cropCentersByUri().size(), 2);
  const auto a = state.cropCentersByUri().value("A");
  ASSERT_EQ(a.size(), 2);
  EXPECT_EQ(a.value("0"), QPointF(0.2, 0.3));
  EXPECT_EQ(a.value("4"), QPointF(7, -1));  // taken as it stands, no clamping
  EXPECT_EQ(state.cropCentersByUri().value("D").value("1"), QPointF(0, 1));
  EXPECT_FALSE(state.cropCentersByUri().contains("B"));
}

// The older single value stands for the fill variant, and it is used only if the per-variant
// object gives nothing usable. With upsample at 5000 it is ignored and fill stays absent. With
// fill at 1.5, upsample at 0 and an unknown name, nothing is left, so fill becomes 90000. Zero and
// negative durations count as absent.
TEST_F(StateFile, AiDurationsAndTheOlderSingleValue) {
  struct {
    const char* text;
    std::optional<long long> fillMs;
    std::optional<long long> upsampleMs;
  } cases[] = {
      {R"({"ai_duration_ms":90000})", 90000, std::nullopt},
      {R"({"ai_durations_ms":{"upsample":5000},"ai_duration_ms":90000})", std::nullopt, 5000},
      {R"({"ai_durations_ms":{"fill":1.5,"upsample":0,"other":7},"ai_duration_ms":90000})", 90000, std::nullopt},
      {R"({"ai_durations_ms":{"fill":-4},"ai_duration_ms":0})", std::nullopt, std::nullopt},
      {R"({"ai_durations_ms":{"fill":100,"upsample":200}})", 100, 200},
      // Values whose microseconds overflow (alone or added up) are absent.
      {R"({"ai_durations_ms":{"fill":9223372036854775807,"upsample":200}})", std::nullopt, 200},
      {R"({"ai_durations_ms":{"fill":18446744073709551615},"ai_duration_ms":9223372036854775})", std::nullopt,
       std::nullopt},
  };
  // In the last row 9223372036854775 milliseconds are 9223372036854775000 microseconds. That still
  // fits a signed 64-bit number, with 807 to spare, and yet is absent, since adding another
  // duration could overflow.
  for (const auto& c : cases) {
    AppState fresh;
    testing::fieldsOf(fresh).webcams = state.webcams();
    writeState(c.text);
    fresh.restoreStateSync();
    // Turns a missing variant into an empty optional, so that absent and zero stay apart in the
    // comparison.
    auto ms = [&](AiVariant v) -> std::optional<long long> {
      auto it = fresh.aiDurations().find(v);
      if (it == fresh.aiDurations().end()) return std::nullopt;
      return std::chrono::duration_cast<std::chrono::milliseconds>(it->second).count();
    };
    EXPECT_EQ(ms(AiVariant::fill), c.fillMs) << c.text;
    EXPECT_EQ(ms(AiVariant::upsample), c.upsampleMs) << c.text;
  }
}

TEST_F(StateFile, NestingPastTheLimitRestoresNothing) {
  // Once a stack overflow at every start; now malformed like any broken file.
  writeState(R"({"wallpaper_active":true,"crop_centers":)" + QByteArray(200'000, '[') + QByteArray(200'000, ']') + "}");
  EXPECT_EQ(state.restoreStateSync(), 0);
  // The switch stands in front of the deep nesting and is true in the text. False here shows that
  // nothing is taken from the part that was already read.
  EXPECT_FALSE(state.wallpaperMode());
}

// The saved pair comes back as it stands, upsampling on and aspect fill off, with neither switch
// adjusted to suit the other.
TEST_F(StateFile, SwitchesAreRestoredWithoutTheSetterCoupling) {
  writeState(R"({"ai_upsample":true,"ai_aspect_fill":false})");
  state.restoreStateSync();
  EXPECT_TRUE(state.upsampleOn());
  EXPECT_FALSE(state.aspectFillOn());
}

TEST_F(StateFile, SaveNeverLeavesATemporaryFileOrTruncatesOnFailure) {
  state.saveState();
  const QByteArray before = readState();
  // A read-only configuration directory: the save fails silently and the old file stays.
  QFile::setPermissions(AppPaths::configDir(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  // Changes what would be written, so a save that got through would differ from the bytes read
  // before.
  testing::fieldsOf(state).wallpaperMode = true;
  state.saveState();
  // Write access is given back before the checks, so the folder can be cleaned up even if one of
  // them fails.
  QFile::setPermissions(AppPaths::configDir(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Root is not held back by permission bits, so for root the save may succeed and the old content
  // is not expected.
  if (::geteuid() != 0) {
    EXPECT_EQ(readState(), before);
  }
  // This holds for root as well: whether or not the save got through, no second file may stay in
  // the folder.
  EXPECT_EQ(QDir(AppPaths::configDir()).entryList(QDir::Files), QStringList{"state.json"});
}

// Three of the four calls change the list, and each change reaches both kinds of listener once.
// The star order is c before a, the reverse of the catalogue, so a list sorted by the catalogue
// would fail. An address without a webcam is accepted, saved and restored like the others.
TEST_F(StateFile, FavouritesAreSavedInStarOrderAndSurviveAMissingPlace) {
  int favouriteCalls = 0, calls = 0;
  state.addFavouritesListener([&] { ++favouriteCalls; });
  state.addListener([&] { ++calls; });
  state.setFavourite("http://h/c.jpg", true);
  state.toggleFavourite("http://h/a.jpg");
  state.setFavourite("http://h/a.jpg", true);  // already a favourite: no change
  state.setFavourite("http://gone/x.jpg", true);
  EXPECT_EQ(favouriteCalls, 3);
  EXPECT_EQ(calls, 3);
  // No saveState is called in this test: changing a favourite writes the file.
  EXPECT_TRUE(readState().endsWith(R"("favourite_uris":["http://h/c.jpg","http://h/a.jpg","http://gone/x.jpg"]})"))
      << readState().toStdString();

  AppState other;
  testing::fieldsOf(other).webcams = state.webcams();
  other.restoreStateSync();
  EXPECT_EQ(other.favouriteUris(), (QStringList{"http://h/c.jpg", "http://h/a.jpg", "http://gone/x.jpg"}));
  // A toggle on a restored favourite removes it, and an address without a webcam can be removed
  // too. The order of those that remain is kept.
  other.toggleFavourite("http://h/c.jpg");
  other.setFavourite("http://gone/x.jpg", false);
  EXPECT_EQ(other.favouriteUris(), QStringList{"http://h/a.jpg"});
  other.setFavourite("http://h/a.jpg", false);
  EXPECT_FALSE(readState().contains("favourite_uris"));  // none left: the key is not written
}

// Where the window, the list's edge and the map were left: saved and read back, and on
// restore each key on its own, refused when missing, mistyped or out of bounds.
TEST_F(StateFile, WindowMemoryRoundTripsAndEachKeyIsBoundedOnRestore) {
  // The negative x puts the window to the left of the main screen, which is a valid place and must
  // not be refused. The camera's numbers are exact in binary, so they can be compared for equality
  // after the way through text.
  testing::fieldsOf(state).windowMemory =
      WindowMemory{QRect(-1200, 40, 900, 650), 420, WindowMemory::MapCamera{46.5, -171.25, 7.5}};
  state.saveState();
  AppState back;
  testing::fieldsOf(back).webcams = state.webcams();
  back.restoreStateSync();
  EXPECT_EQ(back.windowMemory(), state.windowMemory()) << readState().toStdString();

  using Map = WindowMemory::MapCamera;
  // An empty optional means that nothing was restored for that part, so the app can tell "not
  // remembered" from any real value.
  const struct {
    const char* name;
    const char* text;
    std::optional<QRect> window;
    std::optional<int> list;
    std::optional<Map> map;
  } cases[] = {
      {"missing", R"({})", {}, {}, {}},
      {"whole", R"({"window":{"x":10,"y":20,"width":1100,"height":720},"list_width":340,
                  "map":{"lat":47,"lng":8.5,"zoom":4}})",
       QRect(10, 20, 1100, 720), 340, Map{47, 8.5, 4}},
      {"a window without its place", R"({"window":{"width":1100,"height":720}})", {}, {}, {}},
      {"a window too small", R"({"window":{"x":0,"y":0,"width":20,"height":720}})", {}, {}, {}},
      {"a window too large", R"({"window":{"x":0,"y":0,"width":100000,"height":720}})", {}, {}, {}},
      {"a place far away", R"({"window":{"x":9000000,"y":0,"width":800,"height":600}})", {}, {}, {}},
      {"sizes as text", R"({"window":{"x":"0","y":0,"width":800,"height":600}})", {}, {}, {}},
      {"real sizes", R"({"window":{"x":0.5,"y":0,"width":800,"height":600}})", {}, {}, {}},
      {"a window that is no object", R"({"window":[0,0,800,600],"list_width":300})", {}, 300, {}},
      {"a list too narrow", R"({"list_width":12})", {}, {}, {}},
      {"a list too wide", R"({"list_width":5000})", {}, {}, {}},
      {"a list past the integers", R"({"list_width":18446744073709551615})", {}, {}, {}},
      {"a zoom out of range", R"({"map":{"lat":47,"lng":8,"zoom":40}})", {}, {}, {}},
      {"a latitude past the map", R"({"map":{"lat":91,"lng":8,"zoom":4}})", {}, {}, {}},
      {"a map without its zoom", R"({"map":{"lat":47,"lng":8}})", {}, {}, {}},
  };
  // A window or a map is taken whole or not at all: one missing, mistyped or far-off number drops
  // all of it. The parts do not affect each other, so a list width of 300 survives beside a window
  // that is an array. The width 18446744073709551615 is 2^64 - 1 and must be refused, not wrapped
  // to a small number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState fresh;
    testing::fieldsOf(fresh).webcams = state.webcams();
    writeState(c.text);
    fresh.restoreStateSync();
    EXPECT_EQ(fresh.windowMemory().geometry, c.window);
    EXPECT_EQ(fresh.windowMemory().listWidth, c.list);
    EXPECT_EQ(fresh.windowMemory().map, c.map);
  }
}

TEST_F(StateFile, FavouritesRestoreRules) {
  const struct {
    const char* text;
    QStringList expected;
  } cases[] = {
      {R"({})", {}},
      {R"({"favourite_uris":"http://h/a.jpg"})", {}},
      {R"({"favourite_uris":{"a":"http://h/a.jpg"}})", {}},
      {R"({"favourite_uris":["http://h/b.jpg",7,null,["x"]," ","http://h/a.jpg"]})",
       {"http://h/b.jpg", "http://h/a.jpg"}},
      {R"({"favourite_uris":[" http://h/a.jpg ","http://h/a.jpg"]})", {"http://h/a.jpg"}},
  };
  for (const auto& c : cases) {
    AppState fresh;
    testing::fieldsOf(fresh).webcams = state.webcams();
    writeState(c.text);
    fresh.restoreStateSync();
    EXPECT_EQ(fresh.favouriteUris(), c.expected) << c.text;
  }
}

TEST(AppStateListeners, NotifyInOrderAndHoverOnlyOnChange) {
  AppState state;
  QStringList calls;
  state.addListener([&] { calls << "first"; });
  // The returned number is the handle for removing this listener later.
  const int second = state.addListener([&] { calls << "second"; });
  state.setHoveredIndex(3);
  EXPECT_EQ(calls, (QStringList{"first", "second"}));
  // Setting the same index again is no change and notifies nobody.
  state.setHoveredIndex(3);
  EXPECT_EQ(calls.size(), 2);
  state.removeListener(second);
  // Going from 3 to no index is a change, and only the remaining listener hears of it.
  state.setHoveredIndex(std::nullopt);
  EXPECT_EQ(calls, (QStringList{"first", "second", "first"}));
  // After dispose a change reaches no listener, so the count stays at 3.
  state.dispose();
  state.setHoveredIndex(1);
  EXPECT_EQ(calls.size(), 3);
}

TEST(AppStateSelected, NoneWhenTheCatalogueIsEmpty) {
  AppState state;
  EXPECT_FALSE(state.selected().has_value());
  EXPECT_EQ(state.status(), QString::fromUtf8("Loading webcams…"));
  testing::fieldsOf(state).webcams = {Webcam{"A", "a"}};
  // The selection follows the list directly: the index is still at its default of 0, so filling
  // the list is enough to have a selected webcam.
  EXPECT_EQ(state.selected()->uri, "a");
}

}  // namespace
}  // namespace quorvel

// The user's own places: their file, the merge with the shipped catalogue, the cache names
// that keep two cameras' pictures apart, and adding, editing and removing them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/providers/app_state.h"
#include "app/services/own_catalogue.h"
#include "app/utils/app_paths.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::TempHome;

// A file that can't be opened gives an empty array, the same as an empty file, so a missing file
// shows up as a failed comparison in the test that asked for it.
QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps the order and any repeats, so comparing two of these lists checks the sequence as well as
// the members.
QStringList uris(const QList<Webcam>& list) {
  QStringList out;
  for (const Webcam& w : list) out << w.uri;
  return out;
}

// Two outcomes are told apart here. A bad entry is dropped while its neighbours stay: the
// top-level array keeps two of its four items. A fault in the file as a whole gives no places and
// a fixed reason. A blank file is neither, just an empty list. The oversized row is a valid empty
// array padded with 5 MiB of spaces, so only its size can refuse it.
TEST(OwnCatalogueFile, HostileFilesAreRefusedWithAReasonOrCleanedLikeShippedOnes) {
  const struct {
    const char* name;
    QByteArray bytes;
    QStringList uris;   // what is kept
    const char* error;  // the reason, or null
  } cases[] = {
      {"shipped shape",
       R"({"webcams":[{"location":"Pier","uri":"https://x/pier.jpg","lat":1,"lng":2}]})",
       {"https://x/pier.jpg"},
       nullptr},
      {"top-level array",
       R"([{"uri":"http://x/a.jpg"},7,"text",{"uri":"http://x/b.jpg"}])",
       {"http://x/a.jpg", "http://x/b.jpg"},
       nullptr},
      {"empty file", "  \n", {}, nullptr},
      {"non-web addresses are left out",
       R"x([{"uri":"file:///etc/passwd"},{"uri":"ftp://x/a.jpg"},{"uri":"javascript:alert(1)"},{"uri":""},)x"
       R"x({"uri":"http://"},{"uri":"https://ok/c.jpg"}])x",
       {"https://ok/c.jpg"},
       nullptr},
      {"a repeated address is listed once",
       R"([{"uri":"http://x/a.jpg","location":"1"},{"uri":" http://x/a.jpg "}])",
       {"http://x/a.jpg"},
       nullptr},
      {"bad JSON", R"({"webcams":[{"uri":"http://x/a.jpg"})", {}, "it is not valid JSON"},
      {"wrong shape", R"({"cams":[]})", {}, "it holds no list of webcams"},
      {"webcams not a list", R"({"webcams":{"uri":"http://x/a.jpg"}})", {}, "it holds no list of webcams"},
      {"too deep", QByteArray(100'000, '[') + QByteArray(100'000, ']'), {}, "it is nested too deeply"},
      {"too large", "[" + QByteArray(5 * 1024 * 1024, ' ') + "]", {}, "it is larger than 4 MiB"},
      {"not UTF-8", "[{\"uri\":\"http://x/\xff.jpg\"}]", {}, "it is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    const OwnCatalogue got = OwnCatalogueFile::parse(c.bytes);
    EXPECT_EQ(uris(got.webcams), c.uris) << c.name;
    // A missing error reads as an empty string, as does a null in the table, so one comparison
    // covers the accepted and the refused rows.
    EXPECT_EQ(got.error.value_or(QString()), QString::fromUtf8(c.error ? c.error : "")) << c.name;
    for (const Webcam& w : got.webcams) EXPECT_TRUE(w.own) << c.name;
  }
}

// The numbers arrive as JSON strings. Text such as "1e999" is beyond the range of a double, so it
// counts as unusable just like "NaN" or "-inf".
TEST(OwnCatalogueFile, NotANumberCoordinatesAreZeroAsInTheShippedFile) {
  const OwnCatalogue got = OwnCatalogueFile::parse(
      R"([{"uri":"http://x/a.jpg","lat":"NaN","lng":"-inf","range":"1e400"},{"uri":"http://x/b.jpg","lat":"1e999"}])");
  // Bad numbers don't cost an entry its place in the list. This has to be an ASSERT, since the
  // lines below index both entries.
  ASSERT_EQ(got.webcams.size(), 2);
  EXPECT_EQ(got.webcams[0].lat, 0.0);
  EXPECT_EQ(got.webcams[0].lng, 0.0);
  // An unusable range falls back to 2500, not to zero as the coordinates do.
  EXPECT_EQ(got.webcams[0].range, 2500);
  EXPECT_EQ(got.webcams[1].lat, 0.0);
}

// The merged list is the shipped places in their order, then the own places that aren't shipped
// already. A file name is normally the last part of the address. An own place gives that up for
// uniqueCacheName when the name is shipped, is shared with another own place, or starts with a
// dot. Shipped names never change in these rows.
TEST(CatalogueMerge, OwnPlacesFollowTheShippedOnesAndCollidingNamesGetTheirOwnCacheFile) {
  const QList<Webcam> shipped = {Webcam{"Alps", "http://ship/alps/image.jpg"}, Webcam{"Bay", "http://ship/bay.jpg"},
                                 Webcam{"Cove", "http://ship/cove/current.jpg"}};
  const struct {
    const char* name;
    QList<Webcam> own;
    QStringList mergedUris;
    QStringList fileNames;  // of the merged list, in order
  } cases[] = {
      {"no own places", {}, uris(shipped), {"image.jpg", "bay.jpg", "current.jpg"}},
      {"a distinct own name is kept",
       {Webcam{"Pier", "http://mine/pier.jpg"}},
       uris(shipped) << "http://mine/pier.jpg",
       {"image.jpg", "bay.jpg", "current.jpg", "pier.jpg"}},
      {"an own place also shipped is listed once, as shipped",
       {Webcam{"Mine", "http://ship/bay.jpg"}},
       uris(shipped),
       {"image.jpg", "bay.jpg", "current.jpg"}},
      {"collides with a shipped name: only the own place moves",
       {Webcam{"Town", "http://town/image.jpg"}},
       uris(shipped) << "http://town/image.jpg",
       {"image.jpg", "bay.jpg", "current.jpg", uniqueCacheName(Webcam{"", "http://town/image.jpg"})}},
      {"two own places with one name both move",
       {Webcam{"N", "http://n/cam/now.jpg"}, Webcam{"S", "http://s/cam/now.jpg"}},
       uris(shipped) << "http://n/cam/now.jpg"
                     << "http://s/cam/now.jpg",
       {"image.jpg", "bay.jpg", "current.jpg", uniqueCacheName(Webcam{"", "http://n/cam/now.jpg"}),
        uniqueCacheName(Webcam{"", "http://s/cam/now.jpg"})}},
      {"an unsafe name moves",
       {Webcam{"Dots", "http://d/.."}, Webcam{"Hidden", "http://d/.profile"}},
       uris(shipped) << "http://d/.."
                     << "http://d/.profile",
       {"image.jpg", "bay.jpg", "current.jpg", uniqueCacheName(Webcam{"", "http://d/.."}),
        uniqueCacheName(Webcam{"", "http://d/.profile"})}},
  };
  // Each row is checked twice: against its exact expected lists, then against rules that hold
  // whatever the unique names look like.
  for (const auto& c : cases) {
    const QList<Webcam> merged = mergeCatalogues(shipped, c.own);
    EXPECT_EQ(uris(merged), c.mergedUris) << c.name;
    QStringList names;
    for (const Webcam& w : merged) names << w.fileName();
    EXPECT_EQ(names, c.fileNames) << c.name;
    // Every own place has a file name of its own, safe inside the data folder.
    QSet<QString> distinct;
    // Own places start at index shipped.size() because the merge appends them. The loop runs zero
    // times in the rows where no own place is added.
    for (int i = int(shipped.size()); i < merged.size(); ++i) {
      EXPECT_TRUE(merged[i].own) << c.name;
      // The leading dot rules out both ".." and hidden files such as ".profile"; the slash check
      // below rules out names that reach into another folder.
      EXPECT_FALSE(merged[i].fileName().startsWith(QLatin1Char('.'))) << c.name;
      EXPECT_FALSE(merged[i].fileName().contains(QLatin1Char('/'))) << c.name;
      distinct.insert(merged[i].fileName());
    }
    // Needs the set filled by the loop above: no shipped place may share a cache file with an own
    // one, or one camera's picture would stand for the other's.
    for (int i = 0; i < int(shipped.size()); ++i) {
      EXPECT_FALSE(merged[i].own);
      EXPECT_FALSE(distinct.contains(merged[i].fileName())) << c.name;
    }
  }
  // The unique name is the same in every run, so the cache stays valid.
  EXPECT_EQ(uniqueCacheName(Webcam{"", "http://town/image.jpg"}),
            uniqueCacheName(Webcam{"x", "http://town/image.jpg"}));
  // The usual name stays readable at the end of the unique one, extension included.
  EXPECT_TRUE(uniqueCacheName(Webcam{"", "http://town/image.jpg"}).endsWith("-image.jpg"));
}

// The members are built in the order written, so home exists before state and is destroyed after
// it. Each test gets a fresh pair.
class OwnPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests here write the catalogue file directly, before any save by the state, so its folder
    // has to exist first.
    QDir().mkpath(AppPaths::configDir());
    // Addresses on a closed loopback port: a download they start fails at once.
    state.shippedWebcams = {Webcam{"Alps", "http://127.0.0.1:9/alps.jpg"}, Webcam{"Bay", "http://127.0.0.1:9/bay.jpg"}};
    // The list starts with the two shipped places only, so the first own place added lands at
    // index 2.
    state.webcams = state.shippedWebcams;
    state.monitors = {QSizeF(1920, 1080)};
  }
  // Reads the disk again on every call, so it shows the latest save and not what the state holds
  // in memory.
  QByteArray fileBytes() { return bytesOf(OwnCatalogueFile::path()); }
  TempHome home;
  AppState state;
};

// The steps build on each other: Harbour becomes index 2 and Slope index 3, and the later blocks
// rely on that. The add, edit and remove calls return nothing on success and a reason when
// refused.
TEST_F(OwnPlaces, AddEditAndRemoveWriteTheWholeFileOwnerOnlyInTheShippedFormat) {
  EXPECT_EQ(state.addOwnWebcam(Webcam{" Harbour ", " http://127.0.0.1:9/harbour/image.jpg ", 54.3, 10.1}),
            std::nullopt);
  EXPECT_EQ(state.addOwnWebcam(Webcam{"Slope", "https://127.0.0.1:9/slope.jpg", 46.0, 7.7, 3000}), std::nullopt);
  ASSERT_EQ(state.webcams.size(), 4);
  // The spaces around the name were trimmed; the read-back below shows the same for the address.
  EXPECT_EQ(state.webcams[2].location, "Harbour");
  EXPECT_TRUE(state.webcams[2].own);
  struct stat st {};
  ASSERT_EQ(::stat(OwnCatalogueFile::path().toLocal8Bit().constData(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Read back through the same parser, it gives the same places.
  const OwnCatalogue back = OwnCatalogueFile::parse(fileBytes());
  ASSERT_FALSE(back.error);
  EXPECT_EQ(uris(back.webcams), (QStringList{"http://127.0.0.1:9/harbour/image.jpg", "https://127.0.0.1:9/slope.jpg"}));
  EXPECT_EQ(back.webcams[1].range, 3000);
  // Pins the layout as well as the content: two-space indents, the "webcams" wrapper, and location
  // as the first key.
  EXPECT_TRUE(fileBytes().startsWith("{\n  \"webcams\": [\n    {\n      \"location\": \"Harbour\","));

  // The calls run while this table is being built, from top to bottom, so all six have been made
  // before the loop looks at their results.
  const struct {
    const char* name;
    std::optional<QString> error;
  } refused[] = {
      {"not http", state.addOwnWebcam(Webcam{"X", "file:///etc/passwd"})},
      {"listed, shipped", state.addOwnWebcam(Webcam{"X", "http://127.0.0.1:9/alps.jpg"})},
      {"listed, own", state.addOwnWebcam(Webcam{"X", "http://127.0.0.1:9/harbour/image.jpg"})},
      {"edit a shipped place",
       state.editOwnWebcam("http://127.0.0.1:9/alps.jpg", Webcam{"X", "http://127.0.0.1:9/x.jpg"})},
      {"edit onto a listed address",
       state.editOwnWebcam("https://127.0.0.1:9/slope.jpg", Webcam{"X", "http://127.0.0.1:9/bay.jpg"})},
      {"remove a shipped place", state.removeOwnWebcam("http://127.0.0.1:9/bay.jpg")},
  };
  for (const auto& r : refused) EXPECT_TRUE(r.error.has_value()) << r.name;
  // A refused call changes nothing: still two shipped and two own places.
  EXPECT_EQ(state.webcams.size(), 4);

  // A clock written in the file by hand survives an edit made in the dialog.
  {
    state.ownWebcams[0].timeZone = QStringLiteral("Europe/Berlin");  // as read from a hand-edited file
    // The Webcam passed in carries no time zone, so the one found in the file must come from the
    // stored entry. The address is unchanged, which must not count as a clash with itself.
    ASSERT_EQ(state.editOwnWebcam("http://127.0.0.1:9/harbour/image.jpg",
                                  Webcam{"Harbour", "http://127.0.0.1:9/harbour/image.jpg", 54.3, 10.2}),
              std::nullopt);
    EXPECT_EQ(OwnCatalogueFile::parse(fileBytes()).webcams[0].timeZone, QStringLiteral("Europe/Berlin"));
  }

  // Editing the chosen place's address keeps it chosen, starred and its crop.
  state.select(3);
  // Stars and crops are looked up by address, so an edit that changes the address has to move both
  // to the new one.
  state.setFavourite("https://127.0.0.1:9/slope.jpg", true);
  state.cropCentersByUri["https://127.0.0.1:9/slope.jpg"]["0"] = QPointF(0.2, 0.3);
  EXPECT_EQ(state.editOwnWebcam("https://127.0.0.1:9/slope.jpg", Webcam{"Slope 2", "https://127.0.0.1:9/slope2.jpg"}),
            std::nullopt);
  EXPECT_EQ(state.selected()->uri, "https://127.0.0.1:9/slope2.jpg");
  EXPECT_EQ(state.selected()->location, "Slope 2");
  EXPECT_EQ(state.favouriteUris(), QStringList{"https://127.0.0.1:9/slope2.jpg"});
  EXPECT_EQ(state.cropCentersByUri.value("https://127.0.0.1:9/slope2.jpg").value("0"), QPointF(0.2, 0.3));

  // Removing the chosen place chooses the first one.
  EXPECT_EQ(state.removeOwnWebcam("https://127.0.0.1:9/slope2.jpg"), std::nullopt);
  // Slope 2 was at index 3, which no longer exists after the removal, so the choice falls back to
  // Alps at index 0.
  EXPECT_EQ(state.selectedIndex, 0);
  EXPECT_EQ(state.status, "Selected: Alps");
  EXPECT_EQ(uris(OwnCatalogueFile::parse(fileBytes()).webcams), QStringList{"http://127.0.0.1:9/harbour/image.jpg"});
  // The new choice is also written to the state file, not just held in memory.
  EXPECT_TRUE(bytesOf(AppState::stateFile()).contains("\"selected_uri\":\"http://127.0.0.1:9/alps.jpg\""));
}

TEST_F(OwnPlaces, EntriesTheAppCannotUseSurviveEveryWriteByteForByteUntilEditedOrRemoved) {
  const QList<QByteArray> unusable = {
      R"({"location": "Typo", "uri": "htps://cam.example/a.jpg"})",
      R"({"location":"Local","uri":"file:///home/me/pic.jpg"})",
      "{\"uri\": \"ftp://cam.example/b.jpg\", \"lat\": 1.50, \"note\": \"caf\\u00e9 [x] {y}\"}",
      "{  \"location\" : \"Good again\",\n     \"uri\": \"http://127.0.0.1:9/good.jpg\" }",
      R"({"location": "No address"})",
      "42",
  };
  const QByteArray good = R"({"location": "Good", "uri": "http://127.0.0.1:9/good.jpg"})";
  // The file opens with a UTF-8 byte order mark and mixes its separators. The good entry comes
  // before unusable[3], which has the same address, and that makes the later one the duplicate.
  const QByteArray file = "\xEF\xBB\xBF[\n  " + unusable[0] + ",\n  " + unusable[1] + ",\n  " + unusable[2] + ",\n  " +
                          good + ",\n  " + unusable[3] + ",\n\t" + unusable[4] + " , " + unusable[5] + "\n]\n";
  testing::writeBytes(OwnCatalogueFile::path(), file);
  const OwnCatalogue read = OwnCatalogueFile::read();
  ASSERT_FALSE(read.error);
  EXPECT_EQ(uris(read.webcams), QStringList{"http://127.0.0.1:9/good.jpg"});
  QList<QByteArray> texts;
  QStringList whys;
  for (const UnusableEntry& e : read.unusable) {
    texts << e.text;
    whys << e.why;
  }
  EXPECT_EQ(texts, unusable);
  // The reasons follow file order, and a wrong scheme is quoted as it was written, "htps:"
  // included.
  EXPECT_EQ(whys, (QStringList{
                      "the address is not http or https (\"htps:\")",
                      "the address is not http or https (\"file:\")",
                      "the address is not http or https (\"ftp:\")",
                      "the address is listed twice",
                      "it has no address (\"uri\")",
                      "it is not a place (a place is written in braces)",
                  }));
  EXPECT_TRUE(read.unusable[3].duplicate);
  // Hands the state what was read: the places, the unusable entries and the merged list.
  state.ownWebcams = read.webcams;
  state.ownUnusable = read.unusable;
  state.webcams = mergeCatalogues(state.shippedWebcams, state.ownWebcams);

  // An added place: every entry the app cannot use is still there, exactly as written.
  ASSERT_EQ(state.addOwnWebcam(Webcam{"New", "http://127.0.0.1:9/new.jpg"}), std::nullopt);
  for (const QByteArray& text : unusable) EXPECT_TRUE(fileBytes().contains(text)) << text.toStdString();
  OwnCatalogue back = OwnCatalogueFile::parse(fileBytes());
  ASSERT_FALSE(back.error);
  EXPECT_EQ(uris(back.webcams), (QStringList{"http://127.0.0.1:9/good.jpg", "http://127.0.0.1:9/new.jpg"}));
  // Stronger than the search above: the entries must also read back in the same order and with the
  // same reasons.
  EXPECT_EQ(back.unusable, read.unusable);

  // Edit makes an entry a place; Remove drops it; removing a place drops its kept copy.
  ASSERT_EQ(state.editUnusableEntry(1, Webcam{"Local", "https://127.0.0.1:9/pic.jpg"}), std::nullopt);
  // The edit took entry 1 out of the unusable list, so index 0 is still the "htps" typo.
  ASSERT_EQ(state.removeUnusableEntry(0), std::nullopt);
  // unusable[3] has this address too. If it stayed in the file it would no longer be a duplicate,
  // and the removed place would come back at the next read.
  ASSERT_EQ(state.removeOwnWebcam("http://127.0.0.1:9/good.jpg"), std::nullopt);
  back = OwnCatalogueFile::parse(fileBytes());
  // The entry turned into a place goes to the end, after the one added earlier, not back to its
  // old position in the file.
  EXPECT_EQ(uris(back.webcams), (QStringList{"http://127.0.0.1:9/new.jpg", "https://127.0.0.1:9/pic.jpg"}));
  texts.clear();
  for (const UnusableEntry& e : back.unusable) texts << e.text;
  EXPECT_EQ(texts, (QList<QByteArray>{unusable[2], unusable[4], unusable[5]}));
  // An entry made a place must be a usable one, like an added place.
  EXPECT_EQ(state.editUnusableEntry(0, Webcam{"X", "ftp://still/wrong.jpg"}),
            QStringLiteral("This is not an http or https address"));
}

// Follows a broken file through three stages: reading reports the reason and leaves the bytes
// alone, the first save puts them aside under unreadablePath, and a fresh catalogue takes the old
// path.
TEST_F(OwnPlaces, AnUnreadableFileIsLeftAloneUntilASaveThenKeptBeside) {
  const QByteArray broken = R"({"webcams":[{"uri":"http://127.0.0.1:9/a.jpg"})";
  testing::writeBytes(OwnCatalogueFile::path(), broken);
  const OwnCatalogue read = OwnCatalogueFile::read();
  EXPECT_EQ(read.error, QStringLiteral("it is not valid JSON"));
  // The state has to know the file could not be read before the add, as the save that follows must
  // keep the old bytes.
  state.ownCatalogueError = read.error;
  EXPECT_EQ(fileBytes(), broken);  // reading changed nothing

  EXPECT_EQ(state.addOwnWebcam(Webcam{"New", "http://127.0.0.1:9/new.jpg"}), std::nullopt);
  QFile kept(OwnCatalogueFile::unreadablePath());
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), broken);
  // Only the added place is in the new file; nothing is salvaged from the broken one, though its
  // address can still be read by eye in the kept copy.
  EXPECT_EQ(uris(OwnCatalogueFile::read().webcams), QStringList{"http://127.0.0.1:9/new.jpg"});
  // The successful save clears the error, since the file at the usual path can be read again.
  EXPECT_FALSE(state.ownCatalogueError);
}

}  // namespace
}  // namespace quorvel

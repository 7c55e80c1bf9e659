// The catalogue file: shapes, coercions and where it is looked for.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <nlohmann/json.hpp>

#include "app/services/webcam_service.h"

namespace quorvel {
namespace {

using json = nlohmann::ordered_json;

// The second input wraps the very same bytes in an object beside an unrelated member, so equal
// lists show that neither the wrapper nor its other keys change what is read. The order of the
// file is kept: B stays at index 1.
TEST(CatalogueShapes, TopLevelArrayAndWebcamsMemberGiveTheSameList) {
  const QByteArray items = R"([{"location":"A","uri":"http://x/a.jpg"},{"location":"B","uri":"http://x/b.jpg"}])";
  const auto fromArray = WebcamService::parseCatalogue(items);
  const auto fromObject = WebcamService::parseCatalogue(R"({"other":1,"webcams":)" + items + "}");
  ASSERT_EQ(fromArray.size(), 2);
  EXPECT_EQ(fromArray, fromObject);
  EXPECT_EQ(fromArray[1].location, "B");
}

// Bad input is answered with an empty list and not with an exception, which would end this test at
// the first case.
TEST(CatalogueShapes, UnusableShapesGiveAnEmptyCatalogue) {
  const char* cases[] = {
      R"({"cams":[]})",          // no "webcams"
      R"({"webcams":{"a":1}})",  // not an array
      R"({"webcams":"x"})",
      "42",
      "\"text\"",
      "",
      "   \n\t ",
      "[{\"uri\":\"a\"}",  // malformed
      "nul",
  };
  for (const char* text : cases) EXPECT_TRUE(WebcamService::parseCatalogue(text).isEmpty()) << text;
}

TEST(CatalogueShapes, NestingPastTheLimitIsMalformed) {
  // 200 000 nested arrays once overflowed the stack while parsing and copying.
  const QByteArray deep = QByteArray(200'000, '[') + QByteArray(200'000, ']');
  EXPECT_TRUE(WebcamService::parseCatalogue(deep).isEmpty());
  // Here the deep value is one field of an otherwise good document, and its entry is the only one,
  // so dropping that entry leaves nothing.
  EXPECT_TRUE(WebcamService::parseCatalogue("{\"webcams\":[{\"uri\":\"u\",\"location\":" + deep + "}]}").isEmpty());
  // Only the entry that goes too deep is dropped; valid places around it stay, in both shapes.
  for (const QByteArray& shape : {QByteArray("[%1]"), QByteArray("{\"webcams\":[%1],\"other\":1}")}) {
    // The bad entry stands between two good ones: a parser that stopped at it would lose "c", and
    // one that refused the whole text would return nothing.
    const QByteArray entries = R"({"uri":"a"},{"uri":"bad","location":)" + deep + R"(},{"uri":"c"})";
    // replace() changes its object in place and shape is const, so it works on a copy.
    const auto kept = WebcamService::parseCatalogue(QByteArray(shape).replace("%1", entries));
    ASSERT_EQ(kept.size(), 2) << shape.toStdString();
    EXPECT_EQ(kept[0].uri, QStringLiteral("a"));
    EXPECT_EQ(kept[1].uri, QStringLiteral("c"));
  }
  // Inside the limit a nested value is read through its text form.
  const QByteArray nested = QByteArray(250, '[') + QByteArray(250, ']');
  // The value already starts two levels down, inside the list and the entry, so its 250 brackets
  // reach depth 252. Its text form has no added spaces, which is why it equals the input exactly.
  const auto list = WebcamService::parseCatalogue("[{\"uri\":\"u\",\"location\":" + nested + "}]");
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].location, QString::fromLatin1(nested));
}

TEST(CatalogueShapes, NonObjectElementsAreSkipped) {
  const auto list = WebcamService::parseCatalogue(R"([{"uri":"a"}, 5, null, "s", [1], {"uri":"b"}])");
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].uri, "a");
  EXPECT_EQ(list[1].uri, "b");
}

// One catalogue entry as text and the five fields expected from it. A case that leaves a field out
// expects its default: empty text, 0 for a position, 2500 for the range.
struct Coercion {
  const char* json;
  QString location;
  QString uri;
  double lat;
  double lng;
  // Whole numbers only, with halves rounded away from zero: 1500.5 becomes 1501 and "-2.5" becomes
  // -3.
  qint64 range;
};

// Text is trimmed before it is used, and numbers are accepted in quotes. The reverse holds for
// text fields, where 12 becomes "12". Null, a boolean or a word in a number field gives the
// default and does not reject the entry.
TEST(CatalogueCoercions, EachFieldIsCoercedAsSpecified) {
  const Coercion cases[] = {
      {R"({"uri":"http://h/cam.jpg"})", "", "http://h/cam.jpg", 0.0, 0.0, 2500},
      {R"({"location":"  Zurich  ","uri":" u ","lat":" 47.37 ","lng":8.54,"range":4000})", "Zurich", "u", 47.37, 8.54,
       4000},
      {R"({"range":4000.0})", "", "", 0, 0, 4000},
      {R"({"range":"4000"})", "", "", 0, 0, 4000},
      {R"({"range":"  4000  "})", "", "", 0, 0, 4000},
      {R"({"range":"far"})", "", "", 0, 0, 2500},
      {R"({"range":""})", "", "", 0, 0, 2500},
      {R"({"range":null})", "", "", 0, 0, 2500},
      {R"({"range":1500.5})", "", "", 0, 0, 1501},
      {R"({"range":"-2.5"})", "", "", 0, 0, -3},
      {R"({"range":true})", "", "", 0, 0, 2500},
      {R"({"lat":"north","lng":null})", "", "", 0, 0, 2500},
      {R"({"lat":"-12.5e1"})", "", "", -125, 0, 2500},
      {R"({"location":12,"uri":3.5})", "12", "3.5", 0, 0, 2500},
      {R"({"location":null,"uri":null})", "", "", 0, 0, 2500},
      // Not-a-number and infinities are no position: unparsable, like a word.
      {R"({"lat":"nan","lng":"inf"})", "", "", 0, 0, 2500},
      {R"({"lat":"-Infinity","lng":" NaN "})", "", "", 0, 0, 2500},
      {R"({"lat":"1e999","lng":"-1e999","range":"inf"})", "", "", 0, 0, 2500},
  };
  for (const auto& c : cases) {
    const auto list = WebcamService::parseCatalogue(QByteArray("[") + c.json + "]");
    // An entry without an address still counts: {"range":null} gives one record with an empty uri,
    // so code that uses the list has to expect that.
    ASSERT_EQ(list.size(), 1) << c.json;
    const Webcam& w = list[0];
    EXPECT_EQ(w.location, c.location) << c.json;
    EXPECT_EQ(w.uri, c.uri) << c.json;
    // A NaN that slipped through would fail here, because it compares equal to nothing, not even
    // to the expected 0.
    EXPECT_DOUBLE_EQ(w.lat, c.lat) << c.json;
    EXPECT_DOUBLE_EQ(w.lng, c.lng) << c.json;
    EXPECT_EQ(w.range, c.range) << c.json;
  }
}

// Slashes inside the name, underscores and a plus sign pass. A leading slash or dot, a semicolon
// or an inner space does not. A number gives no zone, although location would take it as text.
TEST(CatalogueCoercions, TheTimeZoneIsKeptOnlyWhenItCanBeAZoneName) {
  const struct {
    const char* json;
    const char* zone;
  } cases[] = {
      {R"({"time_zone":"Europe/Vienna"})", "Europe/Vienna"},
      {R"({"time_zone":" America/Argentina/Salta "})", "America/Argentina/Salta"},
      {R"({"time_zone":"Etc/GMT+3"})", "Etc/GMT+3"},
      {R"({"time_zone":"UTC"})", "UTC"},
      {R"({"time_zone":"../../etc/passwd"})", ""},
      {R"({"time_zone":"/usr/share/zoneinfo/Europe/Vienna"})", ""},
      {R"({"time_zone":"Europe/Vienna; rm"})", ""},
      {R"({"time_zone":12})", ""},
      {R"({"time_zone":""})", ""},
      {R"({})", ""},
  };
  for (const auto& c : cases) {
    const auto list = WebcamService::parseCatalogue(QByteArray("[") + c.json + "]");
    // A refused zone empties only its own field; the place stays in the list.
    ASSERT_EQ(list.size(), 1) << c.json;
    EXPECT_EQ(list[0].timeZone, QString::fromUtf8(c.zone)) << c.json;
  }
}

TEST(WebcamRecord, FileNameAndLabel) {
  struct {
    QString uri;
    QString fileName;
  } cases[] = {
      {"https://h/cams/current.jpg?s=1", "current.jpg?s=1"},
      {"https://h/cams/", "webcam.jpg"},
      {"", "webcam.jpg"},
      {"no-slash.jpg", "no-slash.jpg"},
      {"https://h/a/1920.jpg?cam=zugspitze", "1920.jpg?cam=zugspitze"},
  };
  // The extra parentheses are needed: the macro would otherwise split its arguments at the comma
  // inside the braces.
  for (const auto& c : cases) EXPECT_EQ((Webcam{"", c.uri}.fileName()), c.fileName) << c.uri.toStdString();
  EXPECT_EQ((Webcam{"", "http://u"}.label()), "http://u");
  EXPECT_EQ((Webcam{"Place", "http://u"}.label()), "Place");
  // A name pasted by mistake is shown cut; the stored text stays whole.
  const QString huge(1024 * 1024, QLatin1Char('n'));
  const Webcam pasted{huge, "http://u"};
  // The ellipsis counts towards the limit, so one character less of the name is kept.
  EXPECT_EQ(pasted.label(), QString(kShownNameLength - 1, QLatin1Char('n')) + QChar(0x2026));
  EXPECT_EQ(pasted.location.size(), huge.size());
  EXPECT_EQ((Webcam{"", QStringLiteral("http://u/") + huge}.label().size()), kShownNameLength);
  EXPECT_EQ((Webcam{QString(kShownNameLength, QLatin1Char('n')), "http://u"}.label().size()), kShownNameLength);
  // Never cut between the two halves of a character outside the basic plane.
  const QString emoji = QString(kShownNameLength - 2, QLatin1Char('n')) + QString::fromUtf8("\xF0\x9F\x8C\x8A") + "n";
  // The emoji takes two UTF-16 units, so the text is one unit over the limit. Keeping
  // kShownNameLength - 1 units would split the pair, so the cut moves back by one and the label
  // ends up one unit shorter than the limit.
  EXPECT_EQ((Webcam{emoji, "http://u"}.label()), QString(kShownNameLength - 2, QLatin1Char('n')) + QChar(0x2026));
}

// Runs the search with the working directory inside a temporary tree.
class CatalogueSearch : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the old one is stored before the
  // change. Should the change fail, the assertion keeps the test body from searching the wrong
  // folder.
  void SetUp() override {
    oldCwd_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
  }
  // This runs before the fixture is destroyed, so the process has left the temporary tree by the
  // time dir_ removes it.
  void TearDown() override { QDir::setCurrent(oldCwd_); }
  // Creates missing parent folders and replaces an existing file, which the UTF-8 test relies on
  // when it writes the same path twice. The assertion leaves only this helper, not the calling
  // test.
  void write(const QString& relative, const QByteArray& bytes) {
    const QString path = dir_.path() + "/" + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QTemporaryDir dir_;
  QString oldCwd_;
};

TEST_F(CatalogueSearch, CandidatesComeInTheFixedOrder) {
  const QStringList c = WebcamService::candidatePaths();
  // Covers the indexes up to 3; the exact count is asserted further down, before 4 to 6 are read.
  ASSERT_GE(c.size(), 5);
  // Read back from Qt and not taken from dir_, because a temporary path that runs through a
  // symbolic link can be spelt differently.
  const QString cwd = QDir::currentPath();
  EXPECT_EQ(c[0], "assets/webcams.json");
  EXPECT_EQ(c[1], "quorvel_wallpaper/assets/webcams.json");
  EXPECT_EQ(c[2], cwd + "/assets/webcams.json");
  EXPECT_EQ(c[3], cwd + "/quorvel_wallpaper/assets/webcams.json");
  EXPECT_EQ(c.last(), "/opt/quorvel-wallpaper/data/app_assets/assets/webcams.json");
  const QString exeDir =
      QFileInfo(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()).absolutePath();
  ASSERT_EQ(c.size(), 8);
  // The paths are compared as plain strings: this one has its ".." folded away, while the next
  // keeps "/../" as it stands.
  EXPECT_EQ(c[4], QDir::cleanPath(exeDir + "/../share/quorvel-wallpaper") + "/webcams.json");
  EXPECT_EQ(c[5], exeDir + "/../Frameworks/App.framework/Versions/Current/Resources/app_assets/assets/webcams.json");
  EXPECT_EQ(c[6], exeDir + "/assets/webcams.json");
}

// The lower-ranked file is written first, so the order of writing cannot explain the result. One
// entry in the list also shows that the candidates are not merged.
TEST_F(CatalogueSearch, FirstUsableCandidateWins) {
  write("quorvel_wallpaper/assets/webcams.json", R"([{"uri":"second"}])");
  write("assets/webcams.json", R"([{"uri":"first"}])");
  auto list = WebcamService::loadWebcamsSync();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].uri, "first");
}

// The byte 0xFF never occurs in UTF-8, so the first file fails at the encoding step, before its
// JSON is looked at.
TEST_F(CatalogueSearch, InvalidUtf8IsSkippedButInvalidJsonEndsTheSearch) {
  // Candidate 1 not UTF-8: the UI project folder's file (candidate 2) is used.
  write("assets/webcams.json", QByteArray("[{\"uri\":\"\xff\xfe\"}]"));
  write("quorvel_wallpaper/assets/webcams.json", R"([{"uri":"ui-folder"}])");
  auto list = WebcamService::loadWebcamsSync();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].uri, "ui-folder");

  // Candidate 1 valid UTF-8 but not JSON: empty, even though a later candidate is valid.
  write("assets/webcams.json", "{not json");
  // The file of candidate 2 is still in place, so an empty list means the search stopped at the
  // first one.
  EXPECT_TRUE(WebcamService::loadWebcamsSync().isEmpty());
}

TEST(ShippedCatalogue, LoadsEveryLocationWithAnAddress) {
  QFile f(QStringLiteral(QUORVEL_SOURCE_DIR "/assets/webcams.json"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const auto list = WebcamService::parseCatalogue(f.readAll());
  // A file that failed to parse would give an empty list, and the loop below would then pass
  // without checking anything.
  ASSERT_GT(list.size(), 10);
  for (const auto& w : list) {
    // The parser lets entries without an address through, so the shipped file is checked for them
    // here.
    EXPECT_FALSE(w.uri.isEmpty());
    EXPECT_TRUE(w.lat >= -90 && w.lat <= 90 && w.lng >= -180 && w.lng <= 180) << w.location.toStdString();
    // Each shipped place says its clock, in a name the system's zone database knows.
    EXPECT_TRUE(QTimeZone(w.timeZone.toLatin1()).isValid())
        << w.location.toStdString() << " " << w.timeZone.toStdString();
  }
}

}  // namespace
}  // namespace quorvel

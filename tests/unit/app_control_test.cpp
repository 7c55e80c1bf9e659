// The commands for the running app: read from a command line, checked as they come over the
// channel, places found by name, and the status as a line and as JSON.
#include <gtest/gtest.h>

#include "app/services/app_control.h"

namespace quorvel {
namespace {

// Follows a command through its stages: arguments become a ControlRequest, the request is written
// as a JSON line and parsed back, a place name is looked up in a list, and the status is put into
// words and JSON. Each stage is called directly with literal input, so no running app or open
// channel is needed and the tests share no state. Parsers answer with an empty optional when they
// refuse, and the one for arguments also fills in a problem text. The helper here builds the list
// entries for the lookup, with a name and an address.
Webcam place(const char* location, const char* uri) {
  Webcam w;
  w.location = QString::fromUtf8(location);
  w.uri = QString::fromLatin1(uri);
  return w;
}

// There are three outcomes. A request comes back, or there is none and no problem, which is an
// ordinary start such as "--tray", or there is none and a problem text. "--place" takes the
// argument after it as its value even if that looks like an option, so "--place --next" looks for
// a place called "--next". "--json" is accepted beside "--status" and refused alone or with
// "--next".
TEST(AppControl, CommandLinesGiveOneCommandOrSayWhatIsWrong) {
  const struct {
    QStringList args;
    std::optional<ControlRequest> request;
    bool problem;
  } cases[] = {
      {{}, std::nullopt, false},
      {{"--tray"}, std::nullopt, false},
      {{"--next"}, ControlRequest{ControlCommand::next, {}, false}, false},
      {{"--tray", "--previous"}, ControlRequest{ControlCommand::previous, {}, false}, false},
      {{"--place", "  Zurich lake "}, ControlRequest{ControlCommand::place, "Zurich lake", false}, false},
      {{"--place", "--next"}, ControlRequest{ControlCommand::place, "--next", false}, false},
      {{"--json", "--status"}, ControlRequest{ControlCommand::status, {}, true}, false},
      {{"--settings"}, ControlRequest{ControlCommand::settings, {}, false}, false},
      {{"--live"}, ControlRequest{ControlCommand::live, {}, false}, false},
      {{"--place"}, std::nullopt, true},
      {{"--place", " "}, std::nullopt, true},
      {{"--place", QString(kMaxPlaceQueryChars + 1, QLatin1Char('x'))}, std::nullopt, true},
      {{"--next", "--pause"}, std::nullopt, true},
      {{"--next", "--json"}, std::nullopt, true},
      {{"--json"}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // A new string for each case, so a text left by an earlier case cannot count as a problem
    // here. Only its presence is checked, not its wording.
    QString problem;
    EXPECT_EQ(controlRequestFromArguments(c.args, &problem), c.request);
    EXPECT_EQ(!problem.isEmpty(), c.problem) << problem.toStdString();
  }
}

// The three requests sent there and back cover a bare command, a place with letters outside ASCII,
// and the JSON flag. An empty result differs from any request, so a refused line fails the
// comparison too.
TEST(AppControl, TheChannelTakesOnlyKnownCommandsWithTheirOwnFields) {
  for (const ControlRequest& r : {ControlRequest{ControlCommand::refresh, {}, false},
                                  ControlRequest{ControlCommand::place, QStringLiteral("Grüße, Ürdingen"), false},
                                  ControlRequest{ControlCommand::status, {}, true}}) {
    EXPECT_EQ(controlRequestFromJson(controlRequestLine(r)), r) << controlRequestLine(r).toStdString();
  }
  // Command names must match in letter case, and each field must have its own type. A field that
  // belongs to another command, such as a place with "next", or an unknown key refuses the whole
  // line instead of being ignored. The length cap is the one used for the command line, tried here
  // at one character over.
  const QByteArray refused[] = {
      R"({"action":"control"})",
      R"({"action":"control","command":"quit"})",
      R"({"action":"control","command":"NEXT"})",
      R"({"action":"control","command":1})",
      R"({"action":"control","command":"place"})",
      R"({"action":"control","command":"place","place":""})",
      R"({"action":"control","command":"place","place":7})",
      R"({"action":"control","command":"next","place":"x"})",
      R"({"action":"control","command":"status","json":"yes"})",
      R"({"action":"control","command":"next","path":"/etc/passwd"})",
      "{\"action\":\"control\",\"command\":\"place\",\"place\":\"" + QByteArray(kMaxPlaceQueryChars + 1, 'x') + "\"}",
      "[]",
      "not json",
  };
  for (const QByteArray& line : refused) EXPECT_FALSE(controlRequestFromJson(line)) << line.toStdString();

  // Replies: what the launch prints and its code; a reply of another kind is none.
  const ControlReply reply{2, QStringLiteral("out"), QStringLiteral("No place is called \"x\".\n  y")};
  // The added newline shows that the parser accepts a line end after the object. The error text
  // holds quotes and a newline of its own, which must come back unchanged.
  const auto back = controlReplyFromJson(controlReplyLine(reply) + '\n');
  // An ASSERT and not an EXPECT, because the following checks dereference the optional.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->exitCode, 2);
  EXPECT_EQ(back->output, reply.output);
  EXPECT_EQ(back->error, reply.error);
  EXPECT_FALSE(controlReplyFromJson(R"({"status":"ok"})"));
  // A code of 99 does not make the reply unreadable: it is taken as the failure code 1.
  EXPECT_EQ(controlReplyFromJson(R"({"exit":99})")->exitCode, 1);
}

// An index of -1 means that no place was settled on. ambiguous is set when several names start
// with the query, as with "zu". "Switzerland" stands inside two names but starts neither, so both
// are offered as close matches without ambiguity. Close matches come in the order of the list, and
// a blank query finds nothing.
TEST(AppControl, PlacesAreFoundExactlyThenByAUniqueStart) {
  // "Bergen" stands after "Bergen harbour, Norway" on purpose: a search that took the first name
  // with a fitting start would give index 2, and the exact match must give 3.
  const QList<Webcam> places = {
      place("Zugspitze summit, Germany", "http://a/zug.jpg"), place("Zurich lake, Switzerland", "http://a/zur.jpg"),
      place("Bergen harbour, Norway", "http://a/ber.jpg"),    place("Bergen", "http://a/bergen-nl.jpg"),
      place("Lake Geneva, Switzerland", "http://a/gen.jpg"),
  };
  const struct {
    const char* query;
    int index;
    QStringList close;
    bool ambiguous;
  } cases[] = {
      {"Zurich lake, Switzerland", 1, {}, false},
      {"zurich LAKE", 1, {}, false},  // the name up to its comma, letter case aside
      {"http://a/ber.jpg", 2, {}, false},
      {"Bergen", 3, {}, false},  // exact beats the start of "Bergen harbour"
      {"bergen h", 2, {}, false},
      {"zug", 0, {}, false},
      {"zu", -1, {"Zugspitze summit, Germany", "Zurich lake, Switzerland"}, true},
      {"Switzerland", -1, {"Zurich lake, Switzerland", "Lake Geneva, Switzerland"}, false},
      {"Atlantis", -1, {}, false},
      {"  ", -1, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const PlaceMatch m = matchPlace(places, QString::fromUtf8(c.query));
    EXPECT_EQ(m.index, c.index);
    EXPECT_EQ(m.closeMatches, c.close);
    EXPECT_EQ(m.ambiguous, c.ambiguous);
  }
}

TEST(AppControl, StatusSaysWhatIsShownWhyAndWhatComesNext) {
  ControlStatus s;
  s.chosenPlace = QStringLiteral("Bergen harbour, Norway");
  s.shownPlace = s.chosenPlace;
  s.wallpaperOn = true;
  // 83 seconds are one minute and 23 seconds, shown as 1:23.
  s.nextChangeSeconds = 83;
  EXPECT_EQ(statusLine(s), QStringLiteral("The desktop shows Bergen harbour, Norway, the chosen place. Wallpaper on, "
                                          "next change in 1:23."));
  // Once the shown and the chosen place differ, the sentence has to name both, with the reason in
  // front of the chosen one.
  s.shownPlace = QStringLiteral("Lake Geneva, Switzerland");
  s.reason = QStringLiteral("Night in Bergen harbour, Norway until sunrise at 08:12");
  s.paused = true;
  // With no next change and the refresh paused, the countdown gives way to "refresh paused" in the
  // sentence.
  s.nextChangeSeconds.reset();
  EXPECT_EQ(statusLine(s), QStringLiteral("The desktop shows Lake Geneva, Switzerland (Night in Bergen harbour, Norway "
                                          "until sunrise at 08:12; the chosen place is Bergen harbour, Norway). "
                                          "Wallpaper on, refresh paused."));
  // The comparison is byte for byte, so the order of the keys counts. A value that is not set is
  // written as null and its key stays, so a reader of the JSON finds the same keys in both states.
  EXPECT_EQ(statusJson(s),
            QByteArray(R"({"running":true,"shown_place":"Lake Geneva, Switzerland","chosen_place":"Bergen harbour, )"
                       R"(Norway","reason":"Night in Bergen harbour, Norway until sunrise at 08:12",)"
                       R"("next_change_seconds":null,"paused":true,"wallpaper_on":true,"kept_at":null})"));
  // A picture of the day held on the desktop says so, and how to let go of it.
  s.keptAt = QStringLiteral("14:05");
  EXPECT_TRUE(
      statusLine(s).endsWith(QStringLiteral("Holding the picture of 14:05 (--live goes back to the live one).")))
      << statusLine(s).toStdString();
  EXPECT_TRUE(statusJson(s).endsWith(R"("kept_at":"14:05"})"));
}

}  // namespace
}  // namespace quorvel

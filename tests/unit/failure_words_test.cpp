// What a user reads about a failure: the cause each failure carries, the sentences a few
// causes read as, and that no composed text names an exception, shows a clock-notation
// duration or says its lead-in twice.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/utils/download_errors.h"
#include "imaging/errors.h"
#include "imaging/failure.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Empty when `text` reads as plain words; else what is wrong with it.
QString whatIsNotPlain(const QString& text) {
  static const QRegularExpression exceptionName(
      QStringLiteral("Bad state|[A-Za-z]*Exception|StateError|FormatError|TimeoutError|FileSystemError|"
                     "ArgumentError|Invalid argument\\(s\\)|std::|[A-Z][a-zA-Z]+\\.[a-z][a-zA-Z]+:"));
  static const QRegularExpression clockDuration(QStringLiteral("\\d+:\\d\\d:\\d\\d\\.\\d+"));
  if (const auto m = exceptionName.match(text); m.hasMatch()) return QStringLiteral("names ") + m.captured();
  if (clockDuration.match(text).hasMatch()) return QStringLiteral("a duration in clock notation");
  // A lead-in ("Could not set the wallpaper: ") said again further on.
  const QStringList parts = text.split(QStringLiteral(": "));
  for (int i = 0; i + 1 < parts.size(); ++i)
    for (int j = i + 1; j < parts.size(); ++j)
      if (parts[j].startsWith(parts[i], Qt::CaseInsensitive)) return QStringLiteral("says \"%1\" twice").arg(parts[i]);
  for (const char* lead : {"could not set", "failed:", "is not supported"})
    if (text.count(QLatin1String(lead), Qt::CaseInsensitive) > 1)
      return QStringLiteral("says \"%1\" twice").arg(QLatin1String(lead));
  return {};
}

std::exception_ptr thrown(auto error) { return std::make_exception_ptr(error); }

TEST(FailureWords, AFewCausesReadAsTheirSentences) {
  struct Case {
    Failure failure;
    const char* words;
  } cases[] = {
      {{Cause::desktopUnsupported, {}, QStringLiteral("Wayland compositor 'weston' has no background layer"), 0, {}},
       "this desktop is not supported: Wayland compositor 'weston' has no background layer"},
      {{Cause::hostNotFound, {}, {}, 0, {}}, "the webcam's server was not found (no network?)"},
      {{Cause::unreadablePicture, {}, {}, 0, {}}, "the picture is not a JPEG or PNG"},
      {{Cause::notFinished, QStringLiteral("ComfyUI"), {}, 0, std::chrono::minutes(60)},
       "ComfyUI did not finish within 60 minutes"},
      {{Cause::timedOut, {}, {}, 0, {}}, "the webcam did not answer within 30 s"},
      {{Cause::httpStatus, {}, QStringLiteral("Whatever"), 404, {}}, "the server answered 404 Not Found"},
      {{Cause::desktopRefused, {}, QStringLiteral("Plasma has not started its desktop yet"), 0, {}},
       "Plasma has not started its desktop yet"},
  };
  for (const Case& c : cases) EXPECT_EQ(causeWords(c.failure), QString::fromUtf8(c.words));
  EXPECT_EQ(causeSentence(cases[2].failure), QStringLiteral("The picture is not a JPEG or PNG."));
}

// Every failure type the app throws arrives at its cause, whatever its message's form.
TEST(FailureWords, EachFailureCarriesItsCause) {
  const Failure desktop{Cause::desktopRefused, {}, QStringLiteral("xfconf is not running"), 0, {}};
  struct Case {
    const char* name;
    std::exception_ptr error;
    Cause kind;
    QString detailOrSubject;  // the detail, or for a file the subject
  } cases[] = {
      {"undecodable",
       thrown(FormatError(QStringLiteral("CropService.cropFile: undecodable image"))),
       Cause::unreadablePicture,
       {}},
      {"cut short",
       thrown(FormatError(QStringLiteral("CropService.cropFile: The picture is incomplete: VipsJpeg"))),
       Cause::incompletePicture,
       {}},
      {"over the budget", thrown(StateError(QStringLiteral("The picture is too large: 60000\u00D760000"))),
       Cause::pictureTooLarge, QStringLiteral("60000 × 60000")},
      {"time limit", thrown(TimeoutError(QStringLiteral("ComfyUI generation timed out"), 2min)), Cause::notFinished,
       QStringLiteral("ComfyUI generation timed out")},
      {"file", thrown(FileSystemError(QStringLiteral("Cannot open file: Permission denied"), QStringLiteral("/x/y"))),
       Cause::fileProblem, QStringLiteral("/x/y")},
      {"argument", thrown(ArgumentError(QStringLiteral("CropService.cropFile: the rectangle is empty"))),
       Cause::internal, QStringLiteral("the rectangle is empty")},
      {"stopped", thrown(StateError(QStringLiteral("Stopped"))), Cause::stopped, {}},
      {"caused", thrown(CausedError(QStringLiteral("Could not set"), desktop)), Cause::desktopRefused, desktop.detail},
      {"download",
       thrown(DownloadError(QStringLiteral("https://cam.test/a.jpg"), {DownloadFailure::Kind::webPage, 0, {}})),
       Cause::webPage,
       {}},
      {"old lead-ins", thrown(StateError(QStringLiteral("Could not set wallpaper: xfconf is not running"))),
       Cause::other, QStringLiteral("xfconf is not running")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Failure f = failureOf(c.error);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.kind == Cause::fileProblem ? f.subject : f.detail, c.detailOrSubject);
    EXPECT_EQ(errorText(c.error), causeWords(f));
  }
  EXPECT_EQ(failureOf(thrown(TimeoutError(QStringLiteral("x"), 2min))).limit, std::optional(2min));
}

TEST(FailureWords, NoTextNamesAnExceptionOrSaysItsLeadInTwice) {
  QStringList texts;
  // Every cause, with and without the facts it can carry.
  for (int k = 0; k <= int(Cause::other); ++k) {
    const auto kind = Cause(k);
    texts << causeWords({kind, {}, {}, 0, {}})
          << causeWords({kind, QStringLiteral("ComfyUI"), QStringLiteral("Cannot open file: No such file"), 503,
                         std::chrono::microseconds(90'000'000)});
    texts << failureLine(QStringLiteral("Could not set the wallpaper"), {kind, {}, {}, 0, {}});
  }
  // The failures as they are thrown today, through every way a text is made of them.
  const std::exception_ptr errors[] = {
      thrown(StateError(QStringLiteral("Could not set wallpaper: Plasma has not started its desktop yet"))),
      thrown(StateError(QStringLiteral("Could not set wallpaper: Could not set wallpaper: boom"))),
      thrown(FormatError(QStringLiteral("CropService.cropFile: undecodable image"))),
      thrown(FormatError(QStringLiteral("Missing JSON value at \"name\""))),
      thrown(TimeoutError(QStringLiteral("ComfyUI generation timed out"), 120s)),
      thrown(TimeoutError(QStringLiteral("No answer"))),
      thrown(FileSystemError(QStringLiteral("Write failed: No space left on device"), QStringLiteral("/data/a.jpg"))),
      thrown(ArgumentError(QStringLiteral("ImageCompose.composeFile: no pictures to compose"))),
      thrown(std::runtime_error("something broke")),
      thrown(std::runtime_error("MissingPluginException(No implementation found for method x on channel y)")),
      thrown(std::runtime_error("PlatformException(setFailed, xfconf is not running)")),
      thrown(DownloadError(QStringLiteral("https://u:hunter2@cam.test/a.jpg"),
                           {DownloadFailure::Kind::hostNotFound, 0, {}})),
      thrown(
          CausedError(Failure{Cause::desktopUnsupported, {}, QStringLiteral("Deepin draws its own desktop"), 0, {}})),
      thrown(CausedError(QStringLiteral("The desktop refused"),
                         Failure{Cause::desktopRefused, {}, QStringLiteral("The desktop refused"), 0, {}})),
      std::exception_ptr(),
  };
  for (const auto& e : errors) {
    texts << errorText(e) << errorDetail(e) << failureLine(QStringLiteral("Could not set the wallpaper"), failureOf(e))
          << failureLine(QStringLiteral("Could not get a new picture from Zermatt"), failureOf(e))
          << causeSentence(failureOf(e));
  }
  for (const QString& text : texts) {
    EXPECT_EQ(whatIsNotPlain(text), QString()) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2"))) << text.toStdString();
    EXPECT_FALSE(text.trimmed().isEmpty());
  }
  // A cause that already says what failed is not said after it again.
  EXPECT_EQ(
      failureLine(QStringLiteral("Could not set the wallpaper"),
                  failureOf(thrown(StateError(QStringLiteral("Could not set wallpaper: xfconf is not running"))))),
      QStringLiteral("Could not set the wallpaper: xfconf is not running"));
}

TEST(FailureWords, LimitsReadAsAPersonSaysThem) {
  const std::pair<std::chrono::microseconds, const char*> cases[] = {
      {500ms, "0.5 s"},      {30s, "30 s"},   {60s, "1 minute"},       {120s, "2 minutes"},
      {60min, "60 minutes"}, {3h, "3 hours"}, {150min, "150 minutes"},
  };
  for (const auto& [limit, words] : cases) EXPECT_EQ(durationWords(limit), QString::fromUtf8(words));
}

}  // namespace
}  // namespace quorvel

// The host's side of the wallpaper channel: the handler installed on the engine's messenger,
// the delegate trying every screen, and what App's WallpaperService makes of each reply.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/platform/services.h"
#include "app/platform/wallpaper_channel.h"
#include "app/services/wallpaper_service.h"
#include "app/utils/app_paths.h"
#include "engine/method_channel.h"
#include "host/app_delegate.h"
#include "host/desktop/desktop_backend.h"
#include "host/main_window.h"
#include "imaging/errors.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::spinUntil;
using testing::TempHome;

// A desktop whose screens answer as the test says, recording what they were asked.
class FakeDesktop final : public host::DesktopBackend {
 public:
  // The list decides both how many screens there are and how each one replies: entry i is the
  // answer of screen i, where nullopt means the picture was taken and a string is the refusal
  // text. An empty list is a desktop with no screens.
  explicit FakeDesktop(QList<std::optional<QString>> answers) : answers_(std::move(answers)) {}
  QString name() const override { return QStringLiteral("fake"); }
  QList<host::DesktopScreen> screens() const override {
    QList<host::DesktopScreen> out;
    // Screens get the names screen-0, screen-1 and so on, with an empty rectangle, so a test on
    // this desktop can tell them apart by name or index but not by place.
    for (int i = 0; i < answers_.size(); ++i) out.append({QStringLiteral("screen-%1").arg(i), i, {}});
    return out;
  }
  std::optional<QString> setDesktopImage(const QUrl& url, const host::DesktopScreen& screen) override {
    // Recorded before the answer is looked up, so refused attempts count in asked as well.
    asked.append({url, screen.index});
    return answers_.value(screen.index);
  }
  bool offersLockScreen() const override { return lockScreen; }
  std::optional<QString> setLockScreenImage(const QUrl& url) override {
    lockAsked.append(url);
    // Without a lock screen the base class gives the answer, so the refusal text that tests see is
    // the real default and not one made up here. The URL has been recorded by then in either case.
    return lockScreen ? std::nullopt : DesktopBackend::setLockScreenImage(url);
  }
  QList<std::pair<QUrl, int>> asked;
  bool lockScreen = false;
  QList<QUrl> lockAsked;

 private:
  QList<std::optional<QString>> answers_;
};

// Sends one call as the app's side would and turns the asynchronous reply into a return value. The
// callback writes into a local variable, so the event loop is spun until the reply has arrived.
// The check is an EXPECT because gtest's ASSERT macros need a function returning void; value_or
// then gives the caller a default reply to compare against.
engine::MethodReply call(engine::BinaryMessenger& messenger, const QString& method, const QVariant& argument) {
  engine::MethodChannel channel(&messenger, QString(wallpaper_channel::kName));
  std::optional<engine::MethodReply> reply;
  channel.invokeMethod(method, argument, [&reply](engine::MethodReply r) { reply = std::move(r); });
  EXPECT_TRUE(spinUntil([&] { return reply.has_value(); }));
  return reply.value_or(engine::MethodReply{});
}

class HostChannel : public ::testing::Test {
 protected:
  // The handler is installed without a delegate. It finds the shared one when a call comes in,
  // which is why tests can swap delegates between calls without installing it again.
  void SetUp() override { host::installWallpaperChannel(&messenger); }
  // Delegates are locals of the test bodies, so the shared pointer must not outlive a test. This
  // also covers a test that an ASSERT ended before its own reset.
  void TearDown() override { host::AppDelegate::setShared(nullptr); }
  engine::BinaryMessenger messenger;
};

TEST_F(HostChannel, RepliesForEachScreenAndCallShape) {
  using Kind = engine::MethodReply::Kind;
  // No file is created here: the fake desktop just records the URL it is given.
  const QString path = QStringLiteral("/data/quorvel-wallpaper-0.jpg");
  // One call and its expected outcome. The code and message are compared for Kind::Error alone, so
  // the other rows leave them empty. Rows expecting NotImplemented also expect zero screens asked:
  // a wrong method or argument must be turned down before the desktop is touched. That includes
  // setWallpapers, a real method, when it is sent a plain path where it takes a list.
  struct Case {
    const char* name;
    QString method;
    QVariant argument;
    bool withDelegate;
    QList<std::optional<QString>> screens;
    Kind kind;
    QString code;
    QString message;
    int screensAsked;
  } cases[] = {
      {"one screen takes it", "setWallpaper", path, true, {std::nullopt}, Kind::Success, {}, {}, 1},
      {"the second of two takes it", "setWallpaper", path, true, {"A refused", std::nullopt}, Kind::Success, {}, {}, 2},
      {"the first takes it, every screen is still tried",
       "setWallpaper",
       path,
       true,
       {std::nullopt, "B refused"},
       Kind::Success,
       {},
       {},
       2},
      {"both refuse: the first screen's text",
       "setWallpaper",
       path,
       true,
       {"A refused", "B refused"},
       Kind::Error,
       "setFailed",
       "A refused",
       2},
      {"no screen attached",
       "setWallpaper",
       path,
       true,
       {},
       Kind::Error,
       "setFailed",
       "No display available to set a wallpaper on",
       0},
      {"no delegate", "setWallpaper", path, false, {std::nullopt}, Kind::Error, "noApp", "AppDelegate unavailable", 0},
      {"another method", "setWallpapers", path, true, {std::nullopt}, Kind::NotImplemented, {}, {}, 0},
      {"method name differs in case", "SetWallpaper", path, true, {std::nullopt}, Kind::NotImplemented, {}, {}, 0},
      {"a number as argument", "setWallpaper", 42, true, {std::nullopt}, Kind::NotImplemented, {}, {}, 0},
      {"no argument", "setWallpaper", QVariant(), true, {std::nullopt}, Kind::NotImplemented, {}, {}, 0},
      {"a list holding the path",
       "setWallpaper",
       QVariantList{path},
       true,
       {std::nullopt},
       Kind::NotImplemented,
       {},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built even for the row without a delegate, so that its desktop can still be checked for not
    // having been asked.
    host::AppDelegate delegate(std::make_shared<FakeDesktop>(c.screens));
    host::AppDelegate::setShared(c.withDelegate ? &delegate : nullptr);
    // The cast holds because the backend was created as a FakeDesktop just above.
    auto* fake = static_cast<FakeDesktop*>(delegate.backend());

    const engine::MethodReply reply = call(messenger, c.method, c.argument);

    EXPECT_EQ(reply.kind, c.kind);
    if (c.kind == Kind::Success) {
      EXPECT_EQ(reply.value, QVariant(true));
    }
    if (c.kind == Kind::Error) {
      EXPECT_EQ(reply.error.code, c.code);
      EXPECT_EQ(reply.error.message, c.message);
      EXPECT_FALSE(reply.error.details.isValid());
    }
    // Counts attempts, not successes. With the answers nullopt and "B refused" the call succeeds
    // on screen 0, yet the expected count is 2.
    ASSERT_EQ(fake->asked.size(), c.screensAsked);
    for (int i = 0; i < fake->asked.size(); ++i) {
      EXPECT_EQ(fake->asked[i].first, QUrl::fromLocalFile(path));
      EXPECT_EQ(fake->asked[i].second, i);  // in the platform's order
    }
    // Cleared before the delegate goes out of scope at the end of this round.
    host::AppDelegate::setShared(nullptr);
  }
}

TEST_F(HostChannel, LayoutAndEachScreensPicture) {
  using Kind = engine::MethodReply::Kind;
  // Screen 1 refuses its picture, yet setWallpapers below is expected to succeed, because one
  // screen taking its picture is enough.
  host::AppDelegate delegate(std::make_shared<FakeDesktop>(QList<std::optional<QString>>{std::nullopt, "B refused"}));
  host::AppDelegate::setShared(&delegate);
  auto* fake = static_cast<FakeDesktop*>(delegate.backend());
  const engine::MethodReply layout = call(messenger, QStringLiteral("desktopLayout"), QVariant());
  EXPECT_EQ(layout.kind, Kind::Success);
  // FakeDesktop overrides neither layout() nor fillsCentred(), so this and the next answer are the
  // defaults of DesktopBackend.
  EXPECT_EQ(layout.value, QVariant(QStringLiteral("single")));
  // A desktop that does not say how it fits a picture is taken to fit it some other way.
  const engine::MethodReply fill = call(messenger, QStringLiteral("desktopFillsCentred"), QVariant());
  EXPECT_EQ(fill.kind, Kind::Success);
  EXPECT_EQ(fill.value, QVariant(false));

  // Builds one entry of the list that setWallpapers takes: a screen's name, its place and the
  // picture's path.
  auto entry = [](const char* name, int x, const char* path) {
    return QVariantMap{{QStringLiteral("name"), QLatin1String(name)},
                       {QStringLiteral("x"), x},
                       {QStringLiteral("y"), 0},
                       {QStringLiteral("width"), 100},
                       {QStringLiteral("height"), 50},
                       {QStringLiteral("path"), QLatin1String(path)}};
  };
  // Matched to the desktop's screens by name, whatever the order they come in.
  const engine::MethodReply set = call(messenger, QStringLiteral("setWallpapers"),
                                       QVariantList{entry("screen-1", 100, "/b.jpg"), entry("screen-0", 0, "/a.jpg")});
  EXPECT_EQ(set.kind, Kind::Success);
  ASSERT_EQ(fake->asked.size(), 2);
  // The entry for screen-1 was sent first, but screen 0 is asked first and gets /a.jpg: the host
  // goes through the desktop's screens in order and looks up the entry for each.
  EXPECT_EQ(fake->asked[0], std::make_pair(QUrl::fromLocalFile(QStringLiteral("/a.jpg")), 0));
  EXPECT_EQ(fake->asked[1], std::make_pair(QUrl::fromLocalFile(QStringLiteral("/b.jpg")), 1));

  // Malformed lists are not this method.
  for (const QVariant& bad : {QVariant(QVariantList{}), QVariant(QStringLiteral("/a.jpg")),
                              QVariant(QVariantList{entry("screen-0", 0, "/a.jpg"), QStringLiteral("/b.jpg")})})
    EXPECT_EQ(call(messenger, QStringLiteral("setWallpapers"), bad).kind, Kind::NotImplemented);
  // Still the two requests from the good list. The last bad list starts with a valid entry for
  // screen-0, so this shows that the whole list is checked before a picture is set.
  EXPECT_EQ(fake->asked.size(), 2);
}

// The lock screen over the channel: whether the desktop has one, and its picture set there
// (what App's WallpaperService asks and sends); a desktop without one says no and refuses.
TEST_F(HostChannel, TheLockScreenIsOfferedAndSetOnlyWhereTheDesktopHasOne) {
  using Kind = engine::MethodReply::Kind;
  TempHome home;
  const QString source = home.path() + QStringLiteral("/picture.jpg");
  testing::writeBytes(source, "jpeg bytes");
  // WallpaperService reaches the host through this global messenger. This fixture does not set it,
  // so the test does so itself and must reset it at the end, since the messenger belongs to the
  // fixture.
  platformServices().messenger = &messenger;
  for (const bool has : {true, false}) {
    SCOPED_TRACE(has ? "a lock screen picture" : "none");
    auto desktop = std::make_shared<FakeDesktop>(QList<std::optional<QString>>{std::nullopt});
    desktop->lockScreen = has;
    host::AppDelegate delegate(desktop);
    host::AppDelegate::setShared(&delegate);
    EXPECT_EQ(runTask(WallpaperService::lockScreenOffered()), has);
    // Both outcomes are checked: returning normally is right only with a lock screen, and a
    // StateError only without one.
    try {
      runTask(WallpaperService::setLockScreen(source));
      EXPECT_TRUE(has);
    } catch (const StateError& e) {
      EXPECT_FALSE(has);
      EXPECT_EQ(e.message(),
                QStringLiteral("Could not set the lock screen: This desktop has no lock screen picture to set"));
    }
    // One request in both rounds: the host passes the picture on even when the desktop offers no
    // lock screen, and the refusal comes from the backend. It is an ASSERT because first() below
    // needs a non-empty list.
    ASSERT_EQ(desktop->lockAsked.size(), 1);
    // The lock screen's own copy, not the desktop's slot.
    const QString sent = desktop->lockAsked.first().toLocalFile();
    EXPECT_TRUE(QFileInfo(sent).fileName().startsWith(QStringLiteral("quorvel-lockscreen-"))) << sent.toStdString();
    EXPECT_EQ(testing::readFileBytes(sent), QByteArray("jpeg bytes"));
    EXPECT_TRUE(desktop->asked.isEmpty());  // the desktop's picture untouched
    EXPECT_EQ(call(messenger, QStringLiteral("setLockScreen"), 42).kind, Kind::NotImplemented);
    host::AppDelegate::setShared(nullptr);
  }
  platformServices().messenger = nullptr;
}

TEST_F(HostChannel, DelegateAnswersThePolicyQuestions) {
  host::AppDelegate delegate(std::make_shared<FakeDesktop>(QList<std::optional<QString>>{}));
  EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
  EXPECT_TRUE(delegate.applicationSupportsSecureRestorableState());
}

// App's WallpaperService against the real handler: the slot copy's path goes over, the
// host's refusals come back as the app's failure texts.
class AppToHost : public HostChannel {
 protected:
  // The base class installs the handler first, then the app's side is pointed at the same
  // messenger, so service calls run through the real host code. The file is closed, and its bytes
  // flushed, when f goes out of scope here.
  void SetUp() override {
    HostChannel::SetUp();
    platformServices().messenger = &messenger;
    source = home.path() + QStringLiteral("/picture.jpg");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("jpeg bytes");
  }
  void TearDown() override {
    platformServices().messenger = nullptr;
    HostChannel::TearDown();
  }
  // Runs a service call to its end and returns the text the app would show for its failure, or an
  // empty string if it succeeded. Comparing with QString() therefore checks for success.
  QString failureOf(QCoro::Task<> task) {
    try {
      runTask(std::move(task));
    } catch (...) {
      return errorText(std::current_exception());
    }
    return {};
  }
  TempHome home;
  QString source;
};

// A desktop that answers each question the other way from the host's default, so that an
// answer lost between the two sides (a method or key one of them names differently) shows.
class AnsweringDesktop final : public host::DesktopBackend {
 public:
  QString name() const override { return QStringLiteral("answering"); }
  QList<host::DesktopScreen> screens() const override {
    // The rectangles differ in position and width, so a screen can also be found by its place.
    return {{QStringLiteral("left"), 0, QRect(0, 0, 100, 50)}, {QStringLiteral("right"), 1, QRect(100, 0, 80, 50)}};
  }
  host::PictureLayout layout() const override { return host::PictureLayout::perScreen; }
  bool fillsCentred() const override { return true; }
  std::optional<QString> setDesktopImage(const QUrl& url, const host::DesktopScreen& screen) override {
    asked.append({url, screen.index});
    return std::nullopt;
  }
  QList<std::pair<QUrl, int>> asked;
};

TEST_F(AppToHost, EveryMethodAndKeyTheAppUsesIsOneTheHostKnows) {
  auto backend = std::make_shared<AnsweringDesktop>();
  host::AppDelegate delegate(backend);
  host::AppDelegate::setShared(&delegate);

  EXPECT_EQ(runTask(WallpaperService::desktopLayout()), std::optional<DesktopLayout>(DesktopLayout::perScreen));
  EXPECT_TRUE(runTask(WallpaperService::desktopFillsCentred()));

  const QString other = home.path() + QStringLiteral("/other.jpg");
  QFile f(other);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("other bytes");
  // Closed by hand because f lives until the end of the test, while the service has to read the
  // bytes before that.
  f.close();
  // The same rectangles that AnsweringDesktop reports for its two screens.
  const QRect left(0, 0, 100, 50);
  const QRect right(100, 0, 80, 50);
  // Each screen gets its own picture, found by the name the app sent (the places sent are the
  // other screen's), then by the place sent (names the desktop does not know), never by order.
  for (const QList<ScreenPicture>& pictures :
       {QList<ScreenPicture>{{QStringLiteral("right"), left, other}, {QStringLiteral("left"), right, source}},
        QList<ScreenPicture>{{QStringLiteral("unknown-1"), right, other},
                             {QStringLiteral("unknown-0"), left, source}}}) {
    // Emptied for each round so that entries 0 and 1 below belong to the list just sent.
    backend->asked.clear();
    EXPECT_EQ(failureOf(WallpaperService::applyScreens(pictures)), QString());
    ASSERT_EQ(backend->asked.size(), 2);
    EXPECT_EQ(backend->asked[0].second, 0);
    // Both lists put the other picture first, so matching by order would give screen 0 "other
    // bytes". In the first round the name "left" wins although it carries the right screen's
    // rectangle; in the second the rectangle at x = 0 decides.
    EXPECT_EQ(testing::readFileBytes(backend->asked[0].first.toLocalFile()), QByteArray("jpeg bytes"));
    EXPECT_EQ(backend->asked[1].second, 1);
    EXPECT_EQ(testing::readFileBytes(backend->asked[1].first.toLocalFile()), QByteArray("other bytes"));
  }

  EXPECT_EQ(failureOf(WallpaperService::apply(source)), QString());
  // Two requests left from the last round plus one for each of the two screens from apply.
  EXPECT_EQ(backend->asked.size(), 4);
}

TEST_F(AppToHost, SlotCopyIsSentAndRefusalsKeepTheHostsText) {
  auto backend = std::make_shared<FakeDesktop>(QList<std::optional<QString>>{std::nullopt});
  host::AppDelegate delegate(backend);
  host::AppDelegate::setShared(&delegate);
  EXPECT_EQ(failureOf(WallpaperService::apply(source)), QString());
  ASSERT_EQ(backend->asked.size(), 1);
  const QString sent = backend->asked[0].first.toLocalFile();
  EXPECT_TRUE(sent.startsWith(AppPaths::dataDir() + QStringLiteral("/quorvel-wallpaper-"))) << sent.toStdString();
  QFile copy(sent);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), QByteArray("jpeg bytes"));

  host::AppDelegate refusing(std::make_shared<FakeDesktop>(QList<std::optional<QString>>{}));
  host::AppDelegate::setShared(&refusing);
  // The host's "No display available" text comes back with a small first letter.
  EXPECT_EQ(failureOf(WallpaperService::apply(source)), QStringLiteral("no display available to set a wallpaper on"));

  host::AppDelegate::setShared(nullptr);
  // Without a delegate the host replies with the code noApp and "AppDelegate unavailable"; the app
  // shows its own wording for that case instead of the host's message.
  EXPECT_EQ(failureOf(WallpaperService::apply(source)), QStringLiteral("the desktop host is not ready yet"));
}

TEST_F(AppToHost, UnsupportedDesktopFailsNamingTheDesktop) {
  // The name given here is what the refusal quotes, so the user reads which desktop was found.
  host::AppDelegate delegate(host::createDesktopBackend(host::DesktopKind::unsupported, QStringLiteral("Hyprland")));
  host::AppDelegate::setShared(&delegate);
  // The offscreen platform has one screen, so the desktop itself is asked and refuses.
  EXPECT_EQ(failureOf(WallpaperService::apply(source)),
            QStringLiteral("this desktop is not supported: no way to set a picture is known for 'Hyprland'"));
}

}  // namespace
}  // namespace quorvel

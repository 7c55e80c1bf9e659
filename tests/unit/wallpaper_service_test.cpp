// The wallpaper setter: the alternating slot copies, the fixed-name copy, and the texts of
// its failures, against a host that speaks the channel's protocol.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "app/platform/services.h"
#include "app/platform/wallpaper_channel.h"
#include "app/services/wallpaper_service.h"
#include "app/utils/app_paths.h"
#include "engine/method_channel.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

using testing::runTask;
using testing::TempHome;

class WallpaperSetter : public ::testing::Test {
 protected:
  using Answer = std::function<void(engine::MethodResult&)>;
  void SetUp() override {
    platformServices().messenger = &messenger;
    answerWith([](engine::MethodResult& r) { r.success(true); });
  }
  void TearDown() override { platformServices().messenger = nullptr; }
  // The host: records each call's argument and answers as told.
  void answerWith(Answer answer) {
    engine::MethodChannel(&messenger, QString(wallpaper_channel::kName))
        .setMethodCallHandler([this, answer](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> r) {
          calls.append(call);
          answer(*r);
        });
  }
  QString failureOf(const QString& image) {
    try {
      runTask(WallpaperService::apply(image));
    } catch (...) {
      return errorText(std::current_exception());
    }
    return {};
  }
  QString source(const QString& name, const QByteArray& bytes) {
    const QString path = home.path() + QStringLiteral("/in/") + name;
    testing::writeBytes(path, bytes);
    return path;
  }

  TempHome home;
  engine::BinaryMessenger messenger;
  QList<engine::MethodCall> calls;
};

TEST_F(WallpaperSetter, SlotsAlternateAndEveryCopyHoldsTheSourceBytes) {
  ASSERT_FALSE(QFileInfo::exists(AppPaths::dataDir()));  // created on the way
  const QByteArray first("first picture \x00\xff", 16);
  const QByteArray second("second, an AI result in PNG");
  const QByteArray third("third");
  ASSERT_EQ(failureOf(source("a.jpg", first)), QString());
  ASSERT_EQ(failureOf(source("b.png", second)), QString());
  ASSERT_EQ(failureOf(source("c", third)), QString());

  ASSERT_EQ(calls.size(), 3);
  QStringList sent;
  for (const auto& c : calls) {
    EXPECT_EQ(c.method, QStringLiteral("setWallpaper"));
    ASSERT_EQ(c.arguments.typeId(), QMetaType::QString);
    sent.append(c.arguments.toString());
  }
  const QString slot0 = AppPaths::join(AppPaths::dataDir(), QStringLiteral("quorvel-wallpaper-0.jpg"));
  const QString slot1 = AppPaths::join(AppPaths::dataDir(), QStringLiteral("quorvel-wallpaper-1.jpg"));
  // Which slot a run starts with is free; that consecutive calls alternate is not.
  EXPECT_TRUE((sent[0] == slot0 && sent[1] == slot1) || (sent[0] == slot1 && sent[1] == slot0))
      << sent.join(' ').toStdString();
  EXPECT_EQ(sent[2], sent[0]);
  EXPECT_EQ(testing::readFileBytes(sent[1]), second);
  EXPECT_EQ(testing::readFileBytes(sent[0]), third);
  EXPECT_EQ(testing::readFileBytes(AppPaths::join(AppPaths::dataDir(), QStringLiteral("quorvel-wallpaper.jpg"))),
            third);
}

TEST_F(WallpaperSetter, TheShownPictureIsNotWrittenAgainYetKeepsItsBytesWhenTheSourceIsReplaced) {
  // The crop is written once; the slot copy and the fixed-name copy are further names of it.
  const QString crop = AppPaths::join(AppPaths::dataDir(), QStringLiteral("quorvel-wallpaper-cropped.jpg"));
  writeFileAtomically(crop, "crop of refresh one");
  ASSERT_EQ(failureOf(crop), QString());
  ASSERT_EQ(calls.size(), 1);
  const QString shown = calls[0].arguments.toString();
  const QString fixed = AppPaths::join(AppPaths::dataDir(), QStringLiteral("quorvel-wallpaper.jpg"));
  auto inode = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  EXPECT_NE(inode(crop), ino_t(0));
  EXPECT_EQ(inode(shown), inode(crop));
  EXPECT_EQ(inode(fixed), inode(crop));

  // The next refresh replaces the crop (every writer of the app renames a new file into
  // place): the picture the desktop still shows keeps its bytes, and no temporary is left.
  writeFileAtomically(crop, "crop of refresh two");
  EXPECT_EQ(testing::readFileBytes(shown), QByteArray("crop of refresh one"));
  ASSERT_EQ(failureOf(crop), QString());
  EXPECT_NE(calls[1].arguments.toString(), shown);
  EXPECT_EQ(testing::readFileBytes(calls[1].arguments.toString()), QByteArray("crop of refresh two"));
  EXPECT_EQ(testing::readFileBytes(shown), QByteArray("crop of refresh one"));
  EXPECT_EQ(testing::readFileBytes(fixed), QByteArray("crop of refresh two"));
  // The same file handed in again, and a source reached through a link, which is copied: the
  // slot holds the picture, never a link to somewhere else.
  ASSERT_EQ(failureOf(calls[1].arguments.toString()), QString());
  const QString link = home.path() + QStringLiteral("/in/link.jpg");
  QDir().mkpath(home.path() + QStringLiteral("/in"));
  ASSERT_TRUE(QFile::link(crop, link));
  ASSERT_EQ(failureOf(link), QString());
  EXPECT_FALSE(QFileInfo(calls[3].arguments.toString()).isSymLink());
  EXPECT_EQ(testing::readFileBytes(calls[3].arguments.toString()), QByteArray("crop of refresh two"));
  for (const QString& name : QDir(AppPaths::dataDir()).entryList(QDir::Files | QDir::System | QDir::Hidden))
    EXPECT_FALSE(name.contains(QLatin1String(kTemporaryMarker))) << name.toStdString();
}

TEST_F(WallpaperSetter, FixedNameCopyThatCannotBeWrittenDoesNotStopTheWallpaper) {
  // A directory where the fixed-name copy belongs makes its write fail.
  QDir().mkpath(AppPaths::join(AppPaths::dataDir(), QStringLiteral("quorvel-wallpaper.jpg")));
  EXPECT_EQ(failureOf(source("a.jpg", "bytes")), QString());
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(testing::readFileBytes(calls[0].arguments.toString()), QByteArray("bytes"));
}

TEST_F(WallpaperSetter, FileFailuresEndBeforeTheHostIsAsked) {
  EXPECT_TRUE(failureOf(home.path() + QStringLiteral("/missing.jpg")).startsWith(QStringLiteral("the file could not")));
  // A file where the data directory belongs: it can be neither created nor written to.
  const QString good = source("a.jpg", "bytes");
  QDir(AppPaths::dataDir()).removeRecursively();
  testing::writeBytes(AppPaths::dataDir(), "in the way");
  EXPECT_TRUE(failureOf(good).startsWith(QStringLiteral("the folder could not be made")));
  EXPECT_TRUE(calls.isEmpty());
}

TEST_F(WallpaperSetter, HostRepliesBecomeTheAppsFailureTexts) {
  const QString image = source("a.jpg", "bytes");
  struct Case {
    const char* name;
    Answer answer;
    QString failure;
  } cases[] = {
      {"success with any value", [](engine::MethodResult& r) { r.success(QVariant()); }, {}},
      {"refusal with a message",
       [](engine::MethodResult& r) { r.error("setFailed", "No display available to set a wallpaper on"); },
       "no display available to set a wallpaper on"},
      {"refusal without a message: the code stands in",
       [](engine::MethodResult& r) {
         r.error("setFailed", QString(), QVariantMap{{"k", 1}});
       },
       "the desktop did not take the picture"},
      {"no application delegate", [](engine::MethodResult& r) { r.error("noApp", "AppDelegate unavailable"); },
       "the desktop host is not ready yet"},
      {"this desktop is not served",
       [](engine::MethodResult& r) {
         r.error("setFailed", "This desktop is not supported: Wayland compositor 'weston' has no background layer");
       },
       "this desktop is not supported: Wayland compositor 'weston' has no background layer"},
      {"a host that does not know the method", [](engine::MethodResult& r) { r.notImplemented(); },
       "the desktop host cannot set pictures"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answerWith(c.answer);
    EXPECT_EQ(failureOf(image), c.failure);
  }
  // No handler at all on the channel.
  engine::MethodChannel(&messenger, QString(wallpaper_channel::kName)).setMethodCallHandler(nullptr);
  EXPECT_EQ(failureOf(image), QStringLiteral("the desktop host cannot set pictures"));
}

}  // namespace
}  // namespace quorvel

// Failure texts never show the user and password of an address: what the status line, its
// tooltip and the tray show is masked, whatever the failure quoted.
#include <gtest/gtest.h>

#include "app/widgets/status_line.h"
#include "imaging/errors.h"

namespace quorvel {
namespace {

TEST(Secrets, TheUserPartOfEveryAddressIsMasked) {
  const QString dots = QStringLiteral("\u2022\u2022\u2022");
  struct Case {
    const char* text;
    QString masked;
  } cases[] = {
      {"Failed to download https://cam:hunter2@cams.test/a.jpg: host not found",
       QStringLiteral("Failed to download https://") + dots + QStringLiteral("@cams.test/a.jpg: host not found")},
      {"http://token@10.0.0.2:8080/x and ftp://u:p@h",
       QStringLiteral("http://") + dots + QStringLiteral("@10.0.0.2:8080/x and ftp://") + dots + QStringLiteral("@h")},
      // A password with an "@" of its own is masked whole.
      {"https://me:p@ss@host/cam.jpg", QStringLiteral("https://") + dots + QStringLiteral("@host/cam.jpg")},
      // Nothing to mask: an "@" in the path or query, a mail address, no "@" at all.
      {"https://host/path@2x.jpg?by=a@b", QStringLiteral("https://host/path@2x.jpg?by=a@b")},
      {"mailto:support@quorvel.app", QStringLiteral("mailto:support@quorvel.app")},
      {"Wallpaper active: Zermatt", QStringLiteral("Wallpaper active: Zermatt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(maskSecrets(QString::fromUtf8(c.text)), c.masked);
  }
  EXPECT_FALSE(errorText(StateError(QStringLiteral("Failed to download https://cam:hunter2@cams.test/a.jpg")))
                   .contains(QStringLiteral("hunter2")));
  EXPECT_FALSE(errorText(TimeoutError(QStringLiteral("No answer from http://a:hunter2@b/"))).contains("hunter2"));
}

TEST(Secrets, TheStatusLineShowsNoPassword) {
  StatusLine line(nullptr);
  line.setParts(
      QStringLiteral("Could not get a new picture from Cam: https://cam:hunter2@cams.test/a.jpg"), std::nullopt,
      QStringLiteral("Could not get a new picture from Cam\nhttps://cam:hunter2@cams.test/a.jpg answered 500"));
  EXPECT_FALSE(line.text().contains(QStringLiteral("hunter2"))) << line.text().toStdString();
  EXPECT_FALSE(line.toolTip().contains(QStringLiteral("hunter2"))) << line.toolTip().toStdString();
  EXPECT_FALSE(line.accessibleDescription().contains(QStringLiteral("hunter2")));
}

}  // namespace
}  // namespace quorvel

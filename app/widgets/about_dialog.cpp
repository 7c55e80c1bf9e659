/*
 * Builds the whole dialog in its constructor and leaves it unchanged afterwards. The strings that
 * fill the labels are also joined into text_, so text() answers from that copy and does not ask
 * the widgets. projectAddress() is the one source for the link, its accessible name and the end of
 * text_, which keeps the three alike. A click on the link is handed to the platform's opener,
 * while closing goes through the dialog's ordinary reject().
 */
#include "app/widgets/about_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/platform/services.h"
#include "app/platform/url_opener.h"
#include "app/utils/build_config.h"

namespace quorvel {

// The host comes from the build configuration, so the address follows that setting; the scheme and
// the path are fixed here.
QString AboutDialog::projectAddress() {
  return QStringLiteral("https://") + build_config::donateHost() + QStringLiteral("/quorvel/wallpaper");
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("aboutDialog"));
  setWindowTitle(QStringLiteral("About Quorvel Wallpaper"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(10);

  // The app's icon beside its name.
  auto* heading = new QHBoxLayout;
  heading->setSpacing(14);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("aboutIcon"));
  QIcon appIcon(QStringLiteral(":/icons/64x64/apps/org.quorvel.Wallpaper.png"));
  if (appIcon.isNull()) appIcon = QApplication::windowIcon();
  // Passing the screen's scale asks for enough device pixels: 56 logical pixels at a ratio of 2
  // are requested as 112, not as a 56-pixel image to be stretched.
  icon->setPixmap(appIcon.pixmap(QSize(56, 56), devicePixelRatioF()));
  icon->setAccessibleName(QStringLiteral("Quorvel Wallpaper icon"));
  auto* name = new QLabel(QStringLiteral("Quorvel Wallpaper"), this);
  QFont f = name->font();
  // Relative to the label's own font, so the heading follows the user's setting: 10 points become
  // 15.
  f.setPointSizeF(f.pointSizeF() * 1.5);
  f.setWeight(QFont::DemiBold);
  name->setFont(f);
  const QString version = QCoreApplication::applicationVersion();
  auto* versionLabel =
      new QLabel(QStringLiteral("Version ") + (version.isEmpty() ? QStringLiteral("unknown") : version), this);
  versionLabel->setObjectName(QStringLiteral("aboutVersion"));

  // Kept in a variable because the label shows it and text_ repeats it below.
  const QString body = QStringLiteral(
      "Keeps your desktop showing a fresh photo from a public webcam.\n\n"
      "© 2026 Quorvel. All rights reserved.\n\n"
      "Map data © OpenStreetMap contributors, available under the Open Database Licence.\n"
      "The webcam pictures belong to their owners; the app only shows them.");
  auto* text = new QLabel(body, this);
  text->setObjectName(QStringLiteral("aboutText"));
  text->setWordWrap(true);
  // Without a fixed format the label guesses from the content; plain text keeps the line breaks as
  // written.
  text->setTextFormat(Qt::PlainText);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setMinimumWidth(380);
  // The address opens in the browser (through the app's opener, which says when none opens).
  auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(projectAddress().toHtmlEscaped()), this);
  link->setObjectName(QStringLiteral("aboutLink"));
  link->setTextFormat(Qt::RichText);
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard | Qt::TextSelectableByMouse);
  link->setAccessibleName(projectAddress());
  // QLabel emits linkActivated as long as it is not told to open external links itself, so that
  // option must stay off. An exception must not leave a slot and run into Qt's event loop, hence
  // the catch; without an opener the click does nothing.
  connect(link, &QLabel::linkActivated, this, [](const QString& address) {
    try {
      if (auto opener = platformServices().urlOpener) opener->openUrl(QUrl(address));
    } catch (...) {
    }
  });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close has the reject role, so the button box reports it as rejected, not accepted.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(name);
  titles->addWidget(versionLabel);
  heading->addWidget(icon, 0, Qt::AlignTop);
  heading->addLayout(titles, 1);
  column->addLayout(heading);
  column->addWidget(text);
  column->addWidget(link);
  column->addWidget(buttons);
  // Taken from the labels themselves, so it must come after they are filled; a new label has to be
  // added here too.
  text_ = name->text() + QLatin1Char('\n') + versionLabel->text() + QLatin1Char('\n') + body + QStringLiteral("\n\n") +
          projectAddress();
}

QString AboutDialog::text() const { return text_; }

}  // namespace quorvel

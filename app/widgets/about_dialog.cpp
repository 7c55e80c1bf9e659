/*
 * Builds the About box once, in the constructor: a title, the version, a body of plain text and a
 * Close button, stacked in one column. The strings shown are also joined into one stored string,
 * so text() can return them without reading the widgets again.
 */
#include "app/widgets/about_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/utils/build_config.h"

namespace quorvel {

// The host comes from the build configuration; only the scheme and the path are fixed here.
QString AboutDialog::projectAddress() {
  return QStringLiteral("https://") + build_config::donateHost() + QStringLiteral("/quorvel/wallpaper");
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("aboutDialog"));
  setWindowTitle(QStringLiteral("About Quorvel Wallpaper"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(10);

  auto* name = new QLabel(QStringLiteral("Quorvel Wallpaper"), this);
  QFont f = name->font();
  f.setPointSizeF(f.pointSizeF() * 1.5);
  f.setWeight(QFont::DemiBold);
  name->setFont(f);
  const QString version = QCoreApplication::applicationVersion();
  // applicationVersion() is empty when the program has set none, and the label then reads "Version
  // unknown".
  auto* versionLabel =
      new QLabel(QStringLiteral("Version ") + (version.isEmpty() ? QStringLiteral("unknown") : version), this);
  versionLabel->setObjectName(QStringLiteral("aboutVersion"));

  const QString body = QStringLiteral(
                           "Keeps your desktop showing a fresh photo from a public webcam.\n\n"
                           "© 2026 Quorvel. All rights reserved.\n\n"
                           "Map data © OpenStreetMap contributors, available under the Open Database Licence.\n"
                           "The webcam pictures belong to their owners; the app only shows them.\n\n") +
                       projectAddress();
  auto* text = new QLabel(body, this);
  text->setObjectName(QStringLiteral("aboutText"));
  text->setWordWrap(true);
  // Plain text keeps the line breaks of the body and stops Qt from guessing that it is rich text.
  text->setTextFormat(Qt::PlainText);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setMinimumWidth(380);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close carries the reject role, so its click arrives as rejected(), not accepted().
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(name);
  column->addWidget(versionLabel);
  column->addWidget(text);
  column->addWidget(buttons);
  // Taken from the labels, so it holds the same version wording, "unknown" included.
  text_ = name->text() + QLatin1Char('\n') + versionLabel->text() + QLatin1Char('\n') + body;
}

QString AboutDialog::text() const { return text_; }

}  // namespace quorvel

#pragma once
// sway, and the wlroots compositors that speak its IPC: "output <name> bg <file> fill" for
// each output, sent as RUN_COMMAND over the socket named by SWAYSOCK (i3-ipc framing: the
// magic "i3-ipc", the payload's length and the message type, both 32-bit in the machine's
// byte order, then the payload).
#include <QByteArray>

#include "host/desktop/desktop_backend.h"

namespace quorvel::host {

class SwayDesktopBackend final : public DesktopBackend {
 public:
  static constexpr quint32 kRunCommand = 0;
  static constexpr quint32 kGetOutputs = 3;

  // `timeoutMs` bounds each exchange with the compositor as a whole. `linkFolder` holds the
  // links by which a picture whose path sway would misread is handed over (by default a
  // private folder in the session's runtime folder).
  explicit SwayDesktopBackend(QString socketPath, int timeoutMs = 5'000, QString linkFolder = {});

  QString name() const override { return QStringLiteral("sway"); }
  // The compositor's active outputs (names and places), or Qt's screens when it cannot be asked.
  QList<DesktopScreen> screens() const override;
  PictureLayout layout() const override { return PictureLayout::perScreen; }
  // Every background is set with "fill": scaled to cover the output, cut evenly.
  bool fillsCentred() const override { return true; }
  std::optional<QString> setDesktopImage(const QUrl& url, const DesktopScreen& screen) override;
  // One message for all outputs.
  std::optional<QString> setDesktopImages(const QList<ScreenPicture>& pictures) override;

  // One framed message.
  static QByteArray frame(quint32 type, const QByteArray& payload);
  // The command for one output; none when the name or path holds what sway's command
  // parser would read as syntax (quotes, backslashes, "$", "`", control characters).
  static std::optional<QString> command(const QString& output, const QString& file);

 private:
  struct Reply {
    std::optional<QByteArray> payload;
    QString failure;
  };
  Reply exchange(quint32 type, const QByteArray& payload) const;
  // The compositor's active outputs, or none (and why) when it cannot be asked.
  std::optional<QList<DesktopScreen>> outputs(QString& failure) const;
  // sway runs a background's path through its own parser and then through word expansion,
  // where quotes, parentheses, "&", ";", "|" and globs mean something: such a path is handed
  // over as a link of a plain name to it. None when no such link can be made.
  std::optional<QString> plainPath(const QString& file) const;
  static QString defaultLinkFolder();
  std::optional<QString> run(const QStringList& commands);
  std::optional<QString> runFor(const QList<ScreenPicture>& pictures);

  QString socketPath_;
  int timeoutMs_;
  QString linkFolder_;
};

}  // namespace quorvel::host

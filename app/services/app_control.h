#pragma once
// The commands a script, a panel or a desktop action sends to the running app (`--next`,
// `--status --json`, ...): read from a command line, carried as one JSON line over the
// single-instance channel, checked there, and the answer that goes back.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/models/webcam.h"

namespace quorvel {

// `settings` opens the window on its settings (the desktop entry's action); `live` lets go of
// a picture of the day kept on the desktop.
enum class ControlCommand { next, previous, pause, resume, refresh, place, status, settings, live };

struct ControlRequest {
  ControlCommand command = ControlCommand::status;
  // The place's name or address (`--place`).
  QString place;
  // `--status --json`.
  bool json = false;
  bool operator==(const ControlRequest&) const = default;
};

struct ControlReply {
  // The launching command's exit code: 0 done, 1 could not be done, 2 a bad request.
  int exitCode = 0;
  // For standard output (the status), and for standard error.
  QString output;
  QString error;
  // `place`: the name was not one place because several start with it (else none does).
  bool ambiguous = false;
};

// Caps on what the channel takes: a place name longer than this is not a place.
inline constexpr int kMaxPlaceQueryChars = 300;

// The command of a launch's arguments, none when it has none; a malformed one (`--place`
// without its name, two commands, `--json` without `--status`) sets `problem`.
std::optional<ControlRequest> controlRequestFromArguments(const QStringList& arguments, QString* problem = nullptr);

// The request as one JSON line (without its line end), and back; back gives none for
// anything but a known command with fields of the right kinds and sizes.
// `token`: the running instance's secret, which it asks of every command.
QByteArray controlRequestLine(const ControlRequest& request, const QString& token = QString());
std::optional<ControlRequest> controlRequestFromJson(const QByteArray& line);
QByteArray controlReplyLine(const ControlReply& reply);
// None when the line is not a reply of ours.
std::optional<ControlReply> controlReplyFromJson(const QByteArray& line);

// A place by name or address: exact (letter case aside) on the whole name, the name up to its
// first comma or the address; else the one place whose name starts with `query`.
struct PlaceMatch {
  int index = -1;
  // When there is no single match: the names that come closest (the prefix matches when
  // several, else names containing the query), at most kMaxCloseMatches.
  QStringList closeMatches;
  // Several names start with the query.
  bool ambiguous = false;
};
inline constexpr int kMaxCloseMatches = 5;
PlaceMatch matchPlace(const QList<Webcam>& places, const QString& query);

// What `--status` prints, as one sentence line and as one JSON object.
struct ControlStatus {
  QString shownPlace;
  QString chosenPlace;
  // Why the shown place is shown (the window's note under the preview), empty when it is the
  // chosen one.
  QString reason;
  // Seconds to the next change; none when no change is due (wallpaper off, paused).
  std::optional<long long> nextChangeSeconds;
  bool paused = false;
  bool wallpaperOn = false;
  // The clock time of the picture of the day held on the desktop ("14:05"), empty when live.
  QString keptAt;
};
QString statusLine(const ControlStatus& status);
QByteArray statusJson(const ControlStatus& status);

}  // namespace quorvel

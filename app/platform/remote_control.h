#pragma once
// The app offered to other programs of the session (panels, scripts, shortcuts): the command
// line's commands and read-only properties of what the desktop shows. Nothing of it reads
// files or takes a path: the one argument, a place's name, is only matched against the list.
#include <QString>
#include <functional>

namespace quorvel {

struct RemoteControlState {
  QString shownPlace;
  QString chosenPlace;
  // Why the shown place is not the chosen one; empty when it is.
  QString reason;
  // The next change as seconds since 1970 (UTC); 0 when none is due.
  qint64 nextChange = 0;
  bool paused = false;
  bool wallpaperOn = false;
  bool operator==(const RemoteControlState&) const = default;
};

enum class RemoteCommand { next, previous, pause, resume, refresh, place, live };

struct RemoteRequest {
  RemoteCommand command = RemoteCommand::next;
  // The place's name or address, for `place`.
  QString place;
};

// What came of a command: `none` when done, else why not, with a message for the caller.
struct RemoteReply {
  enum class Fault { none, noSuchPlace, ambiguousPlace, badArgument, failed };
  Fault fault = Fault::none;
  QString message;
};

class RemoteControlService {
 public:
  static constexpr const char* kServiceName = "remote_control";
  virtual ~RemoteControlService() = default;
  // Offers the interface; false when there is no session bus or the name is taken. The
  // handler gets every command that comes in and answers it.
  virtual bool start(std::function<RemoteReply(const RemoteRequest&)> onCommand) = 0;
  // The properties now; those that changed are announced.
  virtual void publish(const RemoteControlState& state) = 0;
};

}  // namespace quorvel

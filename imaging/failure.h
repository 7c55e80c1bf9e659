#pragma once
// Every text a user reads about a failure is composed here: what failed and its cause, as a
// person would say it. A failure is a kind of cause, a subject (who failed: "the webcam",
// "ComfyUI") and a detail (the one fact that tells this case: a status, a size, a path, what
// the desktop answered). No exception names, no durations in clock notation, no raw answers:
// those stay in the copyable detail at most.
#include <QString>
#include <chrono>
#include <exception>
#include <optional>

#include "imaging/errors.h"

namespace quorvel {

enum class Cause {
  // Getting a picture from a server. The first ones are the kinds of a failed download.
  httpStatus,              // an answer other than 200 (status; detail: the reason phrase)
  timedOut,                // no answer within the limit (30 s unless `limit`)
  hostNotFound,            // the name does not resolve
  refused,                 // nothing listens there
  offline,                 // the computer has no network
  webPage,                 // a 200 carrying HTML
  notAPicture,             // a 200 carrying something no decoder knows
  pictureTooLarge,         // a picture over the pixel budget (detail: "W × H")
  bodyTooLarge,            // more bytes than the cap
  stalled,                 // the body stopped arriving
  tooSlow,                 // the body was not in whole within the download's deadline
  compressedTooLarge,      // a compressed body that unpacks past the cap
  interrupted,             // the connection broke off during the answer
  tooManyRedirects,        // more hops than allowed
  redirectRefused,         // a redirect into a network the start may not reach (detail: which)
  notAWebAddress,          // the address (or a redirect) is not http(s)
  tls,                     // the secure connection failed
  notModifiedWithoutCopy,  // a 304 while there is no cached copy to keep
  // The desktop.
  desktopUnsupported,  // the desktop cannot be given a picture (detail: why)
  desktopRefused,      // the desktop did not take the picture (detail: what it answered)
  noDesktop,           // no host, or no screen, to set a picture on
  // Pictures and files on this computer.
  unreadablePicture,  // a file no decoder reads
  incompletePicture,  // a picture cut short
  fileProblem,        // a file or folder could not be used (subject: its path; detail: why)
  // Work that did not end well.
  notFinished,  // a time limit ran out (subject: who; limit)
  stopped,      // it was stopped on purpose
  badAnswer,    // an answer in an unexpected form (subject: whose; detail: what was wrong)
  internal,     // the app asked itself for something impossible (detail: what)
  other,        // anything else (detail: its own words)
};

struct Failure {
  Cause kind = Cause::other;
  QString subject;
  QString detail;
  int status = 0;                                  // for httpStatus
  std::optional<std::chrono::microseconds> limit;  // for timedOut and notFinished
};

// The cause, lower-case first, without a full stop: "the webcam's server was not found (no
// network?)", "the picture is not a JPEG or PNG", "ComfyUI did not finish within 60 minutes".
QString causeWords(const Failure& failure);
// The same as a sentence for a card: capital first letter, full stop.
QString causeSentence(const Failure& failure);
// "What failed: cause", for the status line and notifications: "Could not set the wallpaper:
// this desktop is not supported: …". A cause that already begins with `what` is not said twice.
QString failureLine(const QString& what, const Failure& failure);

// A limit as a person says it: "30 s", "0.5 s", "1 minute", "60 minutes", "3 hours".
QString durationWords(std::chrono::microseconds limit);

// The cause a failure carries: its own when it is a CausedError, else read from its type and
// message.
Failure failureOf(const std::exception& error);
Failure failureOf(const std::exception_ptr& error);

// A failure that knows its cause. Its message (what()) is the longer form for the copyable
// detail ("Failed to download https://…"), the cause the short one.
class CausedError : public StateError {
 public:
  CausedError(const QString& message, Failure failure);
  explicit CausedError(Failure failure);
  const Failure& failure() const { return failure_; }

 private:
  Failure failure_;
};

// The copyable detail of a failure: its message and cause ("Failed to download https://•••@…:
// the webcam's server was not found (no network?)"), addresses masked.
QString errorDetail(const std::exception_ptr& error);

}  // namespace quorvel

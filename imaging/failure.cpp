#include "imaging/failure.h"

#include <QRegularExpression>
#include <cstring>

namespace quorvel {
namespace {

// The usual reason phrases: a server's own phrase is used only for codes not listed here,
// so the same status reads the same whatever server sent it.
QString standardReason(int status) {
  switch (status) {
    case 400:
      return QStringLiteral("Bad Request");
    case 401:
      return QStringLiteral("Unauthorized");
    case 403:
      return QStringLiteral("Forbidden");
    case 404:
      return QStringLiteral("Not Found");
    case 405:
      return QStringLiteral("Method Not Allowed");
    case 408:
      return QStringLiteral("Request Timeout");
    case 410:
      return QStringLiteral("Gone");
    case 429:
      return QStringLiteral("Too Many Requests");
    case 500:
      return QStringLiteral("Internal Server Error");
    case 501:
      return QStringLiteral("Not Implemented");
    case 502:
      return QStringLiteral("Bad Gateway");
    case 503:
      return QStringLiteral("Service Unavailable");
    case 504:
      return QStringLiteral("Gateway Timeout");
    default:
      return {};
  }
}

QString orDefault(const QString& text, const char* fallback) {
  return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

// Lower-case the first letter of a clause that goes after a colon, unless the first word is
// a name ("KDE", "Plasma", "xfconf" stays as it is): only a capital followed by lower-case
// letters in a common opening word is lowered.
QString asClause(QString text) {
  static const QRegularExpression opening(
      QStringLiteral("^(The|This|No|Not|Setting|It|A|An|Cannot|Could|Unable|Missing|Unexpected|Failed|Deletion|"
                     "Creation|Write|Read|Stopped|Nothing|There)\\b"));
  text = text.trimmed();
  while (text.endsWith(QLatin1Char('.'))) text.chop(1);
  if (opening.match(text).hasMatch()) text[0] = text[0].toLower();
  return text;
}

// Developer prefixes that name a function ("CropService.cropFile: ") say nothing to a user.
QString withoutCodeName(const QString& message) {
  static const QRegularExpression codeName(QStringLiteral("^[A-Z][A-Za-z]*\\.[a-z][A-Za-z]*: "));
  QString out = message;
  out.remove(codeName);
  return out;
}

// Whatever said "Could not set wallpaper: " before handing the text on is not said again.
QString withoutLeadIns(QString text) {
  static const QRegularExpression leadIn(
      QStringLiteral("^(Could not set (the )?wallpaper|Wallpaper refresh failed|Crop apply failed): "),
      QRegularExpression::CaseInsensitiveOption);
  // The channel's own failures print as "MissingPluginException(…)" or
  // "PlatformException(code, message)": only the message says something.
  static const QRegularExpression wrapped(QStringLiteral("^[A-Za-z]+Exception\\((?:[A-Za-z]+, )?(.*)\\)$"));
  for (;;) {
    const QString before = text;
    text.remove(leadIn);
    if (const auto m = wrapped.match(text); m.hasMatch()) text = m.captured(1);
    if (text == before) return text;
  }
}

Failure fromFileSystem(const FileSystemError& e) {
  static const std::pair<const char*, const char*> said[] = {
      {"Creation failed: ", "the folder could not be made: "},
      {"Cannot open file: ", "the file could not be opened: "},
      {"Write failed: ", "the file could not be written: "},
      {"Read failed: ", "the file could not be read: "},
      {"Deletion failed: ", "the file could not be deleted: "},
  };
  QString detail = e.message();
  for (const auto& [start, words] : said) {
    if (!detail.startsWith(QLatin1String(start))) continue;
    // The system's reason ("No such file or directory") reads on in lower case.
    QString why = detail.mid(int(std::strlen(start)));
    if (why.size() > 1 && why[1].isLower()) why[0] = why[0].toLower();
    detail = QString::fromUtf8(words) + why;
    break;
  }
  return {Cause::fileProblem, e.path(), detail, 0, std::nullopt};
}

Failure fromFormat(const QString& message) {
  const QString m = withoutCodeName(message);
  if (m.startsWith(QLatin1String("undecodable image")) || m.startsWith(QLatin1String("no frame could be decoded")))
    return {Cause::unreadablePicture, {}, {}, 0, std::nullopt};
  if (m.startsWith(QLatin1String("The picture is incomplete"))) return {Cause::incompletePicture, {}, {}, 0, {}};
  // The JSON reader's own complaints are about an answer; a named file says so itself.
  static const QRegularExpression jsonReader(QStringLiteral("^(Missing JSON value|Unexpected JSON value|JSON nested)"));
  if (jsonReader.match(m).hasMatch()) return {Cause::badAnswer, {}, m, 0, std::nullopt};
  // The picture code names itself; what its decoder said is kept as the detail.
  if (m != message) return {Cause::unreadablePicture, {}, m, 0, std::nullopt};
  return {Cause::other, {}, m, 0, std::nullopt};
}

Failure fromState(const QString& message) {
  static const QRegularExpression tooLarge(QStringLiteral("^The picture is too large: (\\d+)\\s*\u00D7\\s*(\\d+)$"));
  const QString m = withoutLeadIns(message);
  if (const auto match = tooLarge.match(m); match.hasMatch())
    return {Cause::pictureTooLarge, {}, match.captured(1) + QStringLiteral(" × ") + match.captured(2), 0, {}};
  if (m == QLatin1String("Stopped")) return {Cause::stopped, {}, {}, 0, std::nullopt};
  return {Cause::other, {}, m, 0, std::nullopt};
}

}  // namespace

QString durationWords(std::chrono::microseconds limit) {
  const long long us = limit.count();
  if (us < 60'000'000LL) {
    if (us % 1'000'000 == 0) return QStringLiteral("%1 s").arg(us / 1'000'000);
    return QStringLiteral("%1 s").arg(double(us) / 1e6, 0, 'g', 3);
  }
  const long long minutes = (us + 30'000'000LL) / 60'000'000LL;
  if (minutes == 1) return QStringLiteral("1 minute");
  if (minutes <= 120 || minutes % 60 != 0) return QStringLiteral("%1 minutes").arg(minutes);
  return QStringLiteral("%1 hours").arg(minutes / 60);
}

QString causeWords(const Failure& f) {
  switch (f.kind) {
    case Cause::httpStatus: {
      const QString reason = standardReason(f.status).isEmpty() ? f.detail : standardReason(f.status);
      return reason.isEmpty() ? QStringLiteral("the server answered %1").arg(f.status)
                              : QStringLiteral("the server answered %1 %2").arg(f.status).arg(reason);
    }
    case Cause::timedOut:
      return QStringLiteral("%1 did not answer within %2")
          .arg(orDefault(f.subject, "the webcam"), durationWords(f.limit.value_or(std::chrono::seconds(30))));
    case Cause::hostNotFound:
      return QStringLiteral("%1's server was not found (no network?)").arg(orDefault(f.subject, "the webcam"));
    case Cause::refused:
      return QStringLiteral("the connection was refused");
    case Cause::offline:
      return QStringLiteral("you are offline");
    case Cause::webPage:
      return QStringLiteral("the camera sent a web page, not a picture");
    case Cause::notAPicture:
      return QStringLiteral("the camera sent something that is not a picture");
    case Cause::pictureTooLarge:
      return f.detail.isEmpty() ? QStringLiteral("the picture is too large")
                                : QStringLiteral("the picture is too large (%1)").arg(f.detail);
    case Cause::bodyTooLarge:
      return QStringLiteral("the picture is larger than 64 MiB");
    case Cause::stalled:
      return QStringLiteral("the picture stopped arriving");
    case Cause::tooSlow:
      return QStringLiteral("the webcam sent too slowly");
    case Cause::compressedTooLarge:
      return QStringLiteral("the picture was compressed past the size limit");
    case Cause::interrupted:
      return QStringLiteral("the connection broke off");
    case Cause::tooManyRedirects:
      return QStringLiteral("the address redirects too many times");
    case Cause::redirectRefused:
      return QStringLiteral("the camera redirected to %1, which is not followed")
          .arg(orDefault(f.detail, "a local address"));
    case Cause::notAWebAddress:
      return QStringLiteral("the address is not a web address");
    case Cause::tls:
      return QStringLiteral("the secure connection failed");
    case Cause::notModifiedWithoutCopy:
      return QStringLiteral("the server answered 304 Not Modified, but there is no copy to keep");
    case Cause::desktopUnsupported:
      return f.detail.isEmpty() ? QStringLiteral("this desktop is not supported")
                                : QStringLiteral("this desktop is not supported: ") + asClause(f.detail);
    case Cause::desktopRefused:
      return f.detail.isEmpty() ? QStringLiteral("the desktop did not take the picture") : asClause(f.detail);
    case Cause::noDesktop:
      return f.detail.isEmpty() ? QStringLiteral("there is no desktop to set it on") : asClause(f.detail);
    case Cause::unreadablePicture:
      return f.detail.isEmpty() ? QStringLiteral("the picture is not a JPEG or PNG")
                                : QStringLiteral("the picture could not be read (%1)").arg(asClause(f.detail));
    case Cause::incompletePicture:
      return QStringLiteral("the picture is incomplete (cut off before its end)");
    case Cause::fileProblem: {
      const QString why = f.detail.isEmpty() ? QStringLiteral("a file could not be used") : asClause(f.detail);
      return f.subject.isEmpty() ? why : QStringLiteral("%1 (%2)").arg(why, f.subject);
    }
    case Cause::notFinished:
      // Without a subject the limit's own message says who did not finish.
      if (f.subject.isEmpty() && !f.detail.isEmpty())
        return asClause(f.detail) + (f.limit ? QStringLiteral(" (after %1)").arg(durationWords(*f.limit)) : QString());
      return f.limit ? QStringLiteral("%1 did not finish within %2")
                           .arg(orDefault(f.subject, "it"), durationWords(*f.limit))
                     : QStringLiteral("%1 took too long").arg(orDefault(f.subject, "it"));
    case Cause::stopped:
      return QStringLiteral("it was stopped");
    case Cause::badAnswer:
      return QStringLiteral("%1's answer is not in the expected form").arg(orDefault(f.subject, "the server")) +
             (f.detail.isEmpty() ? QString() : QStringLiteral(" (") + asClause(f.detail) + QLatin1Char(')'));
    case Cause::internal:
      return f.detail.isEmpty()
                 ? QStringLiteral("the app asked for something impossible")
                 : QStringLiteral("the app asked for something impossible (") + asClause(f.detail) + QLatin1Char(')');
    case Cause::other:
      break;
  }
  return f.detail.isEmpty() ? QStringLiteral("something unexpected went wrong") : asClause(f.detail);
}

QString causeSentence(const Failure& failure) {
  QString words = causeWords(failure);
  if (!words.isEmpty()) words[0] = words[0].toUpper();
  return words + QLatin1Char('.');
}

QString failureLine(const QString& what, const Failure& failure) {
  QString cause = causeWords(failure);
  const QString lead = what + QStringLiteral(": ");
  while (cause.startsWith(lead, Qt::CaseInsensitive)) cause.remove(0, lead.size());
  return lead + cause;
}

Failure failureOf(const std::exception& e) {
  if (auto* c = dynamic_cast<const CausedError*>(&e)) return c->failure();
  if (auto* fs = dynamic_cast<const FileSystemError*>(&e)) return fromFileSystem(*fs);
  if (auto* t = dynamic_cast<const TimeoutError*>(&e))
    return {Cause::notFinished, {}, withoutLeadIns(t->message()), 0, t->limit()};
  if (auto* fe = dynamic_cast<const FormatError*>(&e)) return fromFormat(fe->message());
  if (auto* s = dynamic_cast<const StateError*>(&e)) return fromState(s->message());
  if (auto* a = dynamic_cast<const ArgumentError*>(&e))
    return {Cause::internal, {}, withoutCodeName(a->message()), 0, std::nullopt};
  return {Cause::other, {}, withoutLeadIns(QString::fromUtf8(e.what())), 0, std::nullopt};
}

Failure failureOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return failureOf(e);
  } catch (...) {
  }
  return {};
}

CausedError::CausedError(const QString& message, Failure failure) : StateError(message), failure_(std::move(failure)) {}

CausedError::CausedError(Failure failure) : StateError(causeWords(failure)), failure_(std::move(failure)) {}

QString errorDetail(const std::exception_ptr& error) {
  const QString cause = causeWords(failureOf(error));
  // Only a failure that knows its cause has a longer form of its own (the address, say);
  // the others' messages are what their cause already says.
  QString message;
  try {
    if (error) std::rethrow_exception(error);
  } catch (const CausedError& e) {
    message = e.message();
  } catch (...) {
  }
  if (message.isEmpty() || cause.contains(message, Qt::CaseInsensitive)) return maskSecrets(cause);
  return maskSecrets(message + QStringLiteral(": ") + cause);
}

}  // namespace quorvel

/*
 * Turns launch arguments into a control request, carries requests and replies as one JSON object
 * each, and words the status answer. A request goes from controlRequestFromArguments through
 * controlRequestLine to controlRequestFromJson; the reply travels back through controlReplyLine
 * and controlReplyFromJson. One table of names serves both the options and the JSON, so the two
 * spellings cannot drift apart. The functions keep no state between calls and work only on what
 * they are passed.
 */
#include "app/services/app_control.h"

#include <nlohmann/json.hpp>

#include "app/utils/json.h"

namespace quorvel {

using json = nlohmann::ordered_json;

namespace {

struct CommandName {
  ControlCommand command;
  const char* name;
};
// A new command needs a row here: without one its option is ignored at launch and its name is
// refused in JSON.
constexpr CommandName kCommands[] = {
    {ControlCommand::next, "next"},     {ControlCommand::previous, "previous"}, {ControlCommand::pause, "pause"},
    {ControlCommand::resume, "resume"}, {ControlCommand::refresh, "refresh"},   {ControlCommand::place, "place"},
    {ControlCommand::status, "status"}, {ControlCommand::settings, "settings"}, {ControlCommand::live, "live"},
};

const char* commandName(ControlCommand command) {
  for (const auto& c : kCommands)
    if (c.command == command) return c.name;
  // Reached only for a value that has no row in the table; such a request would go out as a status
  // query.
  return "status";
}

std::optional<ControlCommand> commandFromName(const std::string& name) {
  for (const auto& c : kCommands)
    if (name == c.name) return c.command;
  return std::nullopt;
}

// "Zugspitze summit, Bavarian Alps" -> "Zugspitze summit".
QString firstPart(const QString& label) { return label.section(QLatin1Char(','), 0, 0).trimmed(); }

// Below a minute plain seconds, from there minutes and two-digit seconds without an hours part: 59
// gives "59 s", 125 gives "2:05", 3600 gives "60:00".
QString countdownWords(long long seconds) {
  if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// No request comes back both for "no command" and for a malformed one; only `problem`, empty or
// filled, tells them apart.
std::optional<ControlRequest> controlRequestFromArguments(const QStringList& arguments, QString* problem) {
  std::optional<ControlRequest> request;
  bool wantsJson = false;
  auto fail = [&](const QString& why) {
    if (problem) *problem = why;
    return std::nullopt;
  };
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    if (arg == QLatin1String("--json")) {
      wantsJson = true;
      continue;
    }
    if (!arg.startsWith(QLatin1String("--"))) continue;
    const auto command = commandFromName(arg.mid(2).toStdString());
    // Unknown options are passed over without an error, so other launch options can stand beside a
    // command.
    if (!command) continue;
    // Any second command is refused, even the same one repeated.
    if (request)
      return fail(QStringLiteral("Give one command at a time (%1 and %2).").arg(commandName(request->command), arg));
    request = ControlRequest{*command, {}, false};
    if (*command == ControlCommand::place) {
      if (i + 1 >= arguments.size() || arguments[i + 1].trimmed().isEmpty())
        return fail(QStringLiteral("--place needs the name or address of a place."));
      // The next argument is taken as the name whatever it looks like, and `++i` keeps the loop
      // from reading it again: `--place --next` asks for a place called "--next".
      request->place = arguments[++i].trimmed();
      if (request->place.size() > kMaxPlaceQueryChars) return fail(QStringLiteral("That place name is too long."));
    }
  }
  // Checked after the loop so that `--json` may stand before or after `--status`.
  if (wantsJson) {
    if (!request || request->command != ControlCommand::status)
      return fail(QStringLiteral("--json goes with --status."));
    request->json = true;
  }
  if (problem) problem->clear();
  return request;
}

QByteArray controlRequestLine(const ControlRequest& request, const QString& token) {
  json line = json::object();
  line["action"] = "control";
  if (!token.isEmpty()) line["token"] = token.toStdString();
  line["command"] = commandName(request.command);
  if (request.command == ControlCommand::place) line["place"] = request.place.toStdString();
  if (request.json) line["json"] = true;
  // dump() without an indent escapes line breaks inside strings, so the result stays one line even
  // if a place name contains one.
  return QByteArray::fromStdString(line.dump());
}

std::optional<ControlRequest> controlRequestFromJson(const QByteArray& line) {
  const std::optional<Json> parsed = tryParseJson(line.toStdString());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& doc = *parsed;
  const auto command = doc.find("command");
  if (command == doc.end() || !command->is_string()) return std::nullopt;
  const auto known = commandFromName(command->get<std::string>());
  if (!known) return std::nullopt;
  ControlRequest request{*known, {}, false};
  // Only the fields a command has, of their kind: a place for "place", the JSON switch for
  // "status". Anything else is not a request of ours.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    // These are let through without a look at "action" or "token"; comparing the token is up to
    // the caller.
    if (key == "action" || key == "command" || key == "token") continue;
    if (key == "place" && *known == ControlCommand::place && it->is_string()) {
      request.place = QString::fromStdString(it->get<std::string>()).trimmed();
      continue;
    }
    if (key == "json" && *known == ControlCommand::status && it->is_boolean()) {
      request.json = it->get<bool>();
      continue;
    }
    return std::nullopt;
  }
  // Also catches a "place" command whose field is absent. The length counts after trimming: 300
  // characters pass, 301 do not.
  if (*known == ControlCommand::place && (request.place.isEmpty() || request.place.size() > kMaxPlaceQueryChars))
    return std::nullopt;
  return request;
}

QByteArray controlReplyLine(const ControlReply& reply) {
  json line = json::object();
  // Derived from the exit code for readers of the line; controlReplyFromJson goes by "exit" alone.
  line["status"] = reply.exitCode == 0 ? "ok" : "error";
  line["exit"] = reply.exitCode;
  if (!reply.output.isEmpty()) line["output"] = reply.output.toStdString();
  if (!reply.error.isEmpty()) line["error"] = reply.error.toStdString();
  return QByteArray::fromStdString(line.dump());
}

std::optional<ControlReply> controlReplyFromJson(const QByteArray& line) {
  const std::optional<Json> parsed = tryParseJson(line.trimmed().toStdString());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& doc = *parsed;
  const auto exit = doc.find("exit");
  if (exit == doc.end() || !exit->is_number_integer()) return std::nullopt;
  ControlReply reply;
  const long long code = exit->get<long long>();
  // The range is tested before narrowing to int, so 7, -1 or 4294967296 all become 1, and a large
  // number cannot wrap round to 0, which means success.
  reply.exitCode = code >= 0 && code <= 2 ? int(code) : 1;
  // Texts are optional: a missing or non-string one leaves the field empty instead of rejecting
  // the reply.
  if (auto it = doc.find("output"); it != doc.end() && it->is_string())
    reply.output = QString::fromStdString(it->get<std::string>());
  if (auto it = doc.find("error"); it != doc.end() && it->is_string())
    reply.error = QString::fromStdString(it->get<std::string>());
  return reply;
}

PlaceMatch matchPlace(const QList<Webcam>& places, const QString& query) {
  PlaceMatch match;
  const QString q = query.trimmed();
  if (q.isEmpty()) return match;
  const auto same = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
  // Exact matches get a full pass first, so one late in the list beats an earlier name that merely
  // starts with the query. Among equals the first wins, without counting as ambiguous. The address
  // must match in letter case too.
  for (int i = 0; i < places.size(); ++i) {
    const QString label = places[i].label();
    if (same(label, q) || same(firstPart(label), q) || places[i].uri == q) {
      match.index = i;
      return match;
    }
  }
  QList<int> prefixed;
  for (int i = 0; i < places.size(); ++i)
    if (places[i].label().startsWith(q, Qt::CaseInsensitive)) prefixed.append(i);
  if (prefixed.size() == 1) {
    match.index = prefixed.first();
    return match;
  }
  match.ambiguous = prefixed.size() > 1;
  QList<int> close = prefixed;
  // Names that only contain the query are suggested, never chosen: even a single one leaves
  // `index` at -1.
  if (close.isEmpty())
    for (int i = 0; i < places.size(); ++i)
      if (places[i].label().contains(q, Qt::CaseInsensitive)) close.append(i);
  for (int i : close) {
    if (match.closeMatches.size() >= kMaxCloseMatches) break;
    match.closeMatches.append(places[i].label());
  }
  return match;
}

QString statusLine(const ControlStatus& s) {
  QString line = s.shownPlace.isEmpty() ? QStringLiteral("The desktop shows none of the places yet.")
                                        : QStringLiteral("The desktop shows %1").arg(s.shownPlace);
  if (!s.shownPlace.isEmpty()) {
    if (!s.reason.isEmpty())
      line += QStringLiteral(" (%1; the chosen place is %2).").arg(s.reason, s.chosenPlace);
    else
      line += QStringLiteral(", the chosen place.");
  }
  // The order sets which state is told: a held picture hides the rest, and "off" hides "paused".
  // With 125 seconds left and none of those, the line ends "next change in 2:05."
  if (!s.keptAt.isEmpty())
    line += QStringLiteral(" Holding the picture of %1 (--live goes back to the live one).").arg(s.keptAt);
  else if (!s.wallpaperOn)
    line += QStringLiteral(" Wallpaper off.");
  else if (s.paused)
    line += QStringLiteral(" Wallpaper on, refresh paused.");
  else if (s.nextChangeSeconds)
    line += QStringLiteral(" Wallpaper on, next change in %1.").arg(countdownWords(*s.nextChangeSeconds));
  else
    line += QStringLiteral(" Wallpaper on.");
  return line;
}

// Every key is present in each answer, so a script need not test for it: an absent countdown or
// held picture is null, while empty places and reasons are empty strings.
QByteArray statusJson(const ControlStatus& s) {
  json doc = json::object();
  doc["running"] = true;
  doc["shown_place"] = s.shownPlace.toStdString();
  doc["chosen_place"] = s.chosenPlace.toStdString();
  doc["reason"] = s.reason.toStdString();
  if (s.nextChangeSeconds)
    doc["next_change_seconds"] = *s.nextChangeSeconds;
  else
    doc["next_change_seconds"] = nullptr;
  doc["paused"] = s.paused;
  doc["wallpaper_on"] = s.wallpaperOn;
  if (s.keptAt.isEmpty())
    doc["kept_at"] = nullptr;
  else
    doc["kept_at"] = s.keptAt.toStdString();
  return QByteArray::fromStdString(doc.dump());
}

}  // namespace quorvel

// What the ComfyUI client reads from the server's answers, apart from the network: each
// reader takes the body bytes and fails the way its step does.
#include <QRegularExpression>
#include <QStringList>

#include "app/ai/comfyui/client.h"
#include "app/models/webcam.h"
#include "app/utils/json.h"
#include "imaging/errors.h"

namespace quorvel {

namespace {

// Throws a FormatError naming the key, the wanted kind and the kind found; being noreturn, it lets
// callers go on as if the check had passed.
[[noreturn]] void wrongType(const char* key, const Json& value, const char* expected) {
  throw FormatError(
      QStringLiteral("Unexpected JSON value at \"%1\": expected %2, got %3")
          .arg(QString::fromUtf8(key), QString::fromUtf8(expected), QString::fromUtf8(value.type_name())));
}

// The member `key` of `object`: none when missing or null, else it must have the wanted kind.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) wrongType(key, object, "object");
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // Points into `object`, so the caller must keep the parsed root alive while it uses the result.
  return &*it;
}
const Json* objectMember(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (v && !v->is_object()) wrongType(key, *v, "object");
  return v;
}
const Json* listMember(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (v && !v->is_array()) wrongType(key, *v, "list");
  return v;
}
// Missing and null both give nullopt, while a number or any other non-string throws.
std::optional<QString> textMember(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongType(key, *v, "string");
  return QString::fromStdString(v->get<std::string>());
}
QString requiredText(const Json& object, const char* key) {
  auto v = textMember(object, key);
  if (!v) throw FormatError(QStringLiteral("Missing JSON value at \"%1\"").arg(QString::fromUtf8(key)));
  return *v;
}

Json objectBody(const QByteArray& body, const char* what) {
  Json root = parseJson(body);
  if (!root.is_object()) wrongType(what, root, "object");
  return root;
}

}  // namespace

// Joins whatever it finds of version and device name: version 1.2 and device "cuda:0 Card" give
// "Connected (v1.2 - cuda)". A throw from here is not fatal, since testConnection then reports a
// plain success.
QString ComfyUiService::describeSystemStats(const QByteArray& body) {
  const Json root = objectBody(body, "system_stats");
  std::optional<QString> version;
  if (const Json* system = objectMember(root, "system")) version = textMember(*system, "comfyui_version");
  std::optional<QString> device;
  if (const Json* devices = listMember(root, "devices"); devices && !devices->empty() && devices->front().is_object())
    device = textMember(devices->front(), "name");
  QStringList parts;
  if (version) parts << QStringLiteral("v") + *version;
  if (device) {
    static const QRegularExpression afterColon(QStringLiteral(R"(\s*:.*)"));
    parts << QString(*device).replace(afterColon, QString());
  }
  // checkServer compares against this exact sentence to tell that the server did not describe
  // itself, so the wording must match there.
  if (parts.isEmpty()) return QStringLiteral("Connected successfully");
  return QStringLiteral("Connected (") + parts.join(QStringLiteral(" - ")) + QStringLiteral(")");
}

QString ComfyUiService::readStoredName(const QByteArray& body) {
  return requiredText(objectBody(body, "upload"), "name");
}

QString ComfyUiService::readPromptId(const QByteArray& body) {
  return requiredText(objectBody(body, "prompt"), "prompt_id");
}

// Three outcomes steer the polling in waitForOutput: a picture ends it, nullopt keeps it going,
// and a throw ends the run with the reason.
std::optional<ComfyUiService::Output> ComfyUiService::readHistory(const QByteArray& body, const QString& promptId,
                                                                  bool* absent) {
  const Json root = objectBody(body, "history");
  const Json* entry = objectMember(root, promptId.toUtf8().constData());
  // Set before any later return or throw, so an entry without a status still counts as known to
  // the server.
  if (absent) *absent = entry == nullptr;
  if (!entry) return std::nullopt;
  const Json* state = objectMember(*entry, "status");
  if (!state) return std::nullopt;

  // Only a JSON true counts; a 1 or the string "true" does not.
  if (const Json* completed = member(*state, "completed"); completed && *completed == Json(true)) {
    if (const Json* outputs = objectMember(*entry, "outputs")) {
      // A saved picture ("output", SaveImage) before any preview ("temp", PreviewImage): the
      // server lists the nodes in no fixed order. Without a saved one, the first picture.
      std::optional<Output> first;
      for (auto it = outputs->begin(); it != outputs->end(); ++it) {
        if (!it->is_object()) continue;
        const Json* images = listMember(*it, "images");
        if (!images || images->empty()) continue;
        const Json& image = images->front();
        if (!image.is_object()) wrongType("images", image, "object");
        const std::optional<QString> type = textMember(image, "type");
        // An untyped picture is fetched as "output" but, since `type` itself stays empty, the test
        // below treats it as a fallback and lets a picture marked as saved win.
        Output out{requiredText(image, "filename"), textMember(image, "subfolder").value_or(QString()),
                   type.value_or(QStringLiteral("output"))};
        if (type == QStringLiteral("output")) return out;
        if (!first) first = out;
      }
      if (first) return *first;
    }
    // Finished without a picture will not change by waiting, so this ends the run instead of
    // polling until the deadline.
    throw StateError(QStringLiteral("ComfyUI finished with no image output"));
  }

  if (const Json* statusStr = member(*state, "status_str"); statusStr && *statusStr == Json("error")) {
    if (const Json* messages = listMember(*state, "messages")) {
      for (const Json& message : *messages) {
        // Messages are pairs of a name and its data; the size is tested before the indexes because
        // reading past the end of a const array is undefined.
        if (!message.is_array() || message.size() < 2 || message[0] != Json("execution_error") ||
            !message[1].is_object())
          continue;
        const Json& data = message[1];
        // Unlike textMember this takes values of any kind, so an odd field such as a numeric node
        // id does not replace the server's failure with a FormatError.
        auto textOf = [&data](const char* key) -> std::optional<QString> {
          auto it = data.find(key);
          if (it == data.end() || it->is_null()) return std::nullopt;
          return jsonTextForm(*it);
        };
        const QString nodeType = textOf("node_type").value_or(QString());
        const QString exception = textOf("exception_message").value_or(textOf("exception_type").value_or(QString()));
        // The whole story for the copyable popup: node, type, message and the traceback.
        QString detail = QStringLiteral("ComfyUI failed in ") + nodeType;
        if (auto id = textOf("node_id")) detail += QStringLiteral(" (node #") + *id + QLatin1Char(')');
        detail += QStringLiteral(": ") + textOf("exception_type").value_or(QString()) + QStringLiteral("\n") +
                  textOf("exception_message").value_or(QString());
        if (auto it = data.find("traceback"); it != data.end() && it->is_array())
          for (const Json& line : *it)
            if (line.is_string()) detail += QString::fromStdString(line.get<std::string>());
        throw executionError(nodeType, exception, detail);
      }
    }
    // An error status with no usable execution_error message still ends the run.
    throw ComfyUiError(QStringLiteral("ComfyUI execution error"));
  }
  return std::nullopt;
}

int ComfyUiService::readQueuePosition(const QByteArray& body, const QString& promptId) {
  return readQueuePlace(body, promptId).value_or(0);
}

// 0 means running, 1 next in line, and nullopt not listed or unreadable. Since those last two look
// alike here, queuePlace parses the body itself first.
std::optional<int> ComfyUiService::readQueuePlace(const QByteArray& body, const QString& promptId) {
  try {
    const Json root = parseJson(body);
    if (!root.is_object()) return std::nullopt;
    const std::string id = promptId.toStdString();
    auto isOurs = [&id](const Json& item) { return item.is_array() && item.size() > 2 && item[1] == Json(id); };
    if (const Json* running = listMember(root, "queue_running")) {
      for (const Json& item : *running)
        if (isOurs(item)) return 0;
    }
    if (const Json* pending = listMember(root, "queue_pending")) {
      // The server lists its pending prompts in heap order, not in the order they will run:
      // the rank by queue number (the first item) is the real place in line.
      for (std::size_t i = 0; i < pending->size(); ++i) {
        const Json& item = (*pending)[i];
        if (!isOurs(item)) continue;
        // Without a number there is nothing to rank by, so the list position, counted from 1, is
        // used.
        if (!item[0].is_number()) return int(i) + 1;
        const double number = item[0].get<double>();
        int ahead = 0;
        // Counts smaller numbers only: with pending numbers 3, 7 and 5 and ours 7, two are ahead
        // and the place is 3, though the item sits second in the list.
        for (const Json& other : *pending)
          if (other.is_array() && !other.empty() && other[0].is_number() && other[0].get<double>() < number) ++ahead;
        return ahead + 1;
      }
    }
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace quorvel

#include "app/ai/comfyui/client.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QUuid>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <coroutine>
#include <limits>

#include "app/ai/comfyui/graph.h"
#include "app/ai/comfyui/progress.h"
#include "app/models/webcam.h"
#include "app/net/http_body.h"
#include "app/net/http_client.h"
#include "app/services/webcam_service.h"
#include "app/utils/download_errors.h"
#include "app/utils/json.h"
#include "imaging/errors.h"
#include "imaging/file_io.h"
#include "imaging/imaging.h"

namespace quorvel {

using Json = ComfyUiService::Json;

NetworkError::NetworkError(const QString& description) : std::runtime_error(description.toStdString()) {}

namespace {

struct HttpAnswer {
  int status = 0;
  QByteArray body;
  // The body went past its cap or stalled: the answer is unusable (`body` is empty) and the
  // step fails as it does for a bad status.
  bool cut = false;
  HttpBody::End end = HttpBody::End::finished;  // which of the two, when cut
};

// One exchange through the app's network client, ended when `limit` runs out (on the app
// clock, so tests can move time) and reading at most `maxBody` bytes of body. Every task
// here is held in a variable and awaited by name (g++ 12 destroys temporaries of a co_await
// expression twice). Throws TimeoutError or NetworkError; an HTTP answer of any status
// returns.
QCoro::Task<HttpAnswer> exchange(net::Request request, std::optional<std::chrono::milliseconds> limit,
                                 qint64 maxBody = kComfyUiJsonCap) {
  net::Limits limits;
  limits.maxBody = maxBody;
  limits.stall = kBodyIdleLimit;
  // Without a limit of its own (an upload, a queueing, the result) the exchange still ends: a
  // server that trickles or stops mid-answer is cut at the same deadline as every download.
  limits.whole = limit ? *limit : std::chrono::milliseconds(kComfyUiExchangeLimit);
  auto sending = net::HttpClient::forThisThread().send(std::move(request), limits);
  net::Response response = co_await sending;
  using End = net::Response::End;
  switch (response.end) {
    case End::overdue:
      if (limit)
        throw TimeoutError(QStringLiteral("No answer from ") + response.url.toString() +
                           QStringLiteral(" within %1 s").arg(limit->count() / 1000.0));
      throw ComfyUiError(QStringLiteral("ComfyUI did not answer within ") + durationInWords(kComfyUiExchangeLimit) +
                         QStringLiteral(" at ") +
                         response.url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toString());
    case End::tooLarge:
      co_return HttpAnswer{response.status, {}, true, HttpBody::End::tooLarge};
    case End::stalled:
      co_return HttpAnswer{response.status, {}, true, HttpBody::End::stalled};
    case End::notWeb:
      if (response.location.isEmpty())
        throw NetworkError(QStringLiteral("Not a web address: ") + response.url.toString(QUrl::RemoveUserInfo));
      throw NetworkError(QStringLiteral("ComfyUI redirected to ") +
                         response.location.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toString() +
                         QStringLiteral(", which is not a web address"));
    case End::redirectRefused:
      throw NetworkError(QStringLiteral("ComfyUI redirected to ") +
                         (response.refusedTo ? addressClassWords(*response.refusedTo) : QStringLiteral("elsewhere")) +
                         QStringLiteral(", which is not followed"));
    case End::answered:
    case End::tooManyRedirects:  // the last redirect is the answer
      co_return HttpAnswer{response.status, std::move(response.body), false, HttpBody::End::finished};
    case End::failed:
    case End::noAnswer:
    case End::cancelled:
      break;
  }
  throw NetworkError(response.errorString);
}

// GET, redirects followed by the client.
QCoro::Task<HttpAnswer> get(QString url, std::optional<std::chrono::milliseconds> limit,
                            qint64 maxBody = kComfyUiJsonCap) {
  net::Request request;
  request.url = QUrl(url);
  auto sending = exchange(std::move(request), limit, maxBody);
  co_return co_await sending;
}

}  // namespace

ComfyUiService::ComfyUiService(const QString& baseUrl_, Duration pollTimeout_, WorkflowChoice workflow_)
    : baseUrl(normalizedUrl(baseUrl_)), pollTimeout(pollTimeout_), workflow(std::move(workflow_)) {}

// ---- Connection probe --------------------------------------------------------------------

QString ComfyUiService::normalizedUrl(const QString& url) {
  QString base = url.trimmed();
  if (base.isEmpty()) return base;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  if (!base.startsWith(QLatin1String("http://")) && !base.startsWith(QLatin1String("https://")))
    base.prepend(QStringLiteral("http://"));
  return base;
}

QCoro::Task<std::optional<QString>> ComfyUiService::testConnection(QString url) {
  const QString base = normalizedUrl(url);
  if (base.isEmpty()) co_return std::nullopt;

  std::optional<HttpAnswer> stats;
  try {
    auto probe = get(base + QStringLiteral("/system_stats"), kProbeTimeout);
    stats = co_await probe;
  } catch (...) {
  }
  if (stats && stats->status == 200 && !stats->cut) {
    try {
      co_return describeSystemStats(stats->body);
    } catch (...) {
      co_return QStringLiteral("Connected successfully");
    }
  }
  try {
    auto fallback = get(base + QStringLiteral("/queue"), kProbeTimeout);
    const HttpAnswer queue = co_await fallback;
    if (queue.status == 200 && !queue.cut) co_return QStringLiteral("Connected successfully");
  } catch (...) {
  }
  co_return std::nullopt;
}

// ---- One generation ----------------------------------------------------------------------

QCoro::Task<QString> ComfyUiService::generate(QString input, QString prefix, int width, int height, qint64 seed,
                                              QString output, std::function<void(int)> onQueuePosition,
                                              RunOptions options) {
  std::optional<QString> unreachable;
  try {
    auto running = runSteps(input, prefix, width, height, seed, output, std::move(onQueuePosition), std::move(options));
    co_return co_await running;
  } catch (const NetworkError& e) {
    unreachable = QString::fromUtf8(e.what());
  }
  throw unreachableError(baseUrl, *unreachable);
}

QCoro::Task<QString> ComfyUiService::runSteps(QString input, QString prefix, int width, int height, qint64 seed,
                                              QString output, std::function<void(int)> onQueuePosition,
                                              RunOptions options) {
  auto checking = ensureReady();
  co_await checking;
  auto uploading = upload(input);
  const QString storedName = co_await uploading;
  auto loading = loadGraph(options.upsample);
  const Json workflowGraph = co_await loading;
  const Replacements values = {
      {QStringLiteral("input_image"), storedName.toStdString()},
      {QStringLiteral("prompt"), std::string(kPrompt)},
      {QStringLiteral("width"), width},
      {QStringLiteral("height"), height},
      {QStringLiteral("longest_edge"), std::max(width, height)},
      {QStringLiteral("short_edge"), std::min(width, height)},
      {QStringLiteral("target_size"), std::max(width, height)},
      {QStringLiteral("resolution"), std::min(width, height)},
      {QStringLiteral("seed"), seed},
      {QStringLiteral("filename_prefix"), prefix.toStdString()},
      // Beyond the built-in template's keys: the core workflow's checkpoint and pads.
      {QStringLiteral("checkpoint"), workflow.checkpoint.toStdString()},
      {QStringLiteral("inner_width"), options.innerWidth.value_or(width)},
      {QStringLiteral("inner_height"), options.innerHeight.value_or(height)},
      {QStringLiteral("pad_left"), options.padLeft},
      {QStringLiteral("pad_top"), options.padTop},
      {QStringLiteral("pad_right"), options.padRight},
      {QStringLiteral("pad_bottom"), options.padBottom},
  };
  const Json graph = comfyui::applyTemplate(workflowGraph, values);
  // Each run listens under its own client id, so the socket hears only this prompt.
  const QString clientId =
      QString::fromLatin1(kClientId) + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
  std::unique_ptr<ComfyUiProgress, void (*)(ComfyUiProgress*)> progress(nullptr,
                                                                        [](ComfyUiProgress* p) { p->deleteLater(); });
  if (options.onProgress) {
    progress.reset(new ComfyUiProgress(baseUrl, clientId, options.onProgress));
    auto settling = progress->settle(kSocketSettleLimit);
    co_await settling;
  }
  auto queueing = queue(graph, clientId);
  const QString promptId = co_await queueing;
  if (progress) progress->follow(promptId, int(graph.size()));
  auto waiting = waitForOutput(promptId, std::move(onQueuePosition), progress.get());
  const Output out = co_await waiting;
  progress.reset();
  auto fetching = download(out, output);
  co_return co_await fetching;
}

// ---- Readiness ---------------------------------------------------------------------------

QCoro::Task<std::optional<Json>> ComfyUiService::fetchObjectInfo(QString base) {
  auto request = get(base + QStringLiteral("/object_info"), kObjectInfoTimeout, kObjectInfoCap);
  const HttpAnswer answer = co_await request;
  if (answer.cut)
    throw FormatError(QStringLiteral("The server's list of nodes is larger than %1 MB or stalled")
                          .arg(kObjectInfoCap / (1024 * 1024)));
  if (answer.status != 200) co_return std::nullopt;
  Json info;
  try {
    info = parseJson(answer.body);
  } catch (const std::exception& e) {
    throw FormatError(QStringLiteral("The server's list of nodes is not readable JSON: ") +
                      shortenSentence(QString::fromUtf8(e.what()), 100));
  }
  if (!info.is_object()) throw FormatError(QStringLiteral("The server's list of nodes is not a JSON object"));
  co_return info;
}

std::vector<Json> ComfyUiService::workflowGraphs(const WorkflowChoice& choice) {
  switch (choice.kind) {
    case WorkflowChoice::Kind::builtIn:
      return {comfyui::builtInGraph()};
    case WorkflowChoice::Kind::file:
      return {readWorkflowFile(choice.path)};
    case WorkflowChoice::Kind::core: {
      if (choice.checkpoint.trimmed().isEmpty())
        throw FormatError(QStringLiteral("Choose a checkpoint for the core-node workflow in Settings"));
      const Replacements checkpoint = {{QStringLiteral("checkpoint"), choice.checkpoint.toStdString()}};
      return {comfyui::applyTemplate(parseJson(std::string_view(comfyui::coreFillTemplate())), checkpoint),
              comfyui::applyTemplate(parseJson(std::string_view(comfyui::coreUpsampleTemplate())), checkpoint)};
    }
  }
  return {};
}

namespace {
// What the server lacks for any graph of the workflow, each name once.
WorkflowGaps gapsOnServer(const WorkflowChoice& choice, const Json& info) {
  WorkflowGaps gaps;
  const auto addNew = [](QStringList& to, const QStringList& from) {
    for (const QString& name : from)
      if (!to.contains(name)) to << name;
  };
  for (const Json& graph : ComfyUiService::workflowGraphs(choice)) {
    const WorkflowGaps g = compareWithServer(graph, info);
    addNew(gaps.missingNodes, g.missingNodes);
    addNew(gaps.missingModels, g.missingModels);
    addNew(gaps.unsupportedValues, g.unsupportedValues);
  }
  return gaps;
}
}  // namespace

QCoro::Task<> ComfyUiService::ensureReady() {
  if (readyChecked_) co_return;
  std::optional<Json> info;
  try {
    auto fetching = fetchObjectInfo(baseUrl);
    info = co_await fetching;
  } catch (const FormatError&) {
    // A list the app cannot read says nothing about the workflow: the run itself will tell.
    co_return;
  } catch (const TimeoutError&) {
    co_return;
  }
  if (info) {
    const WorkflowGaps gaps = gapsOnServer(workflow, *info);
    // Not remembered when it fails: the user may install what is missing and try again.
    if (!gaps.ready()) throw ComfyUiError(gaps.shortText(), gaps.fullText());
  }
  readyChecked_ = true;
}

QCoro::Task<ComfyUiService::ServerCheck> ComfyUiService::checkServer(QString url, WorkflowChoice choice) {
  ServerCheck check;
  auto probing = testConnection(url);
  check.connection = co_await probing;
  const QString base = normalizedUrl(url);
  if (!check.connection) {
    // Unreachable, or reached and not ComfyUI: the user's next step differs.
    if (!base.isEmpty()) {
      try {
        auto knocking = get(base + QStringLiteral("/"), kProbeTimeout);
        check.notComfyUi = (co_await knocking).status > 0;
      } catch (...) {
      }
    }
    co_return check;
  }
  std::optional<Json> info;
  std::optional<QString> failure;
  try {
    auto fetching = fetchObjectInfo(base);
    info = co_await fetching;
  } catch (const FormatError& e) {
    failure = e.message();
    // Every ComfyUI describes itself and lists its nodes as JSON; a server that did neither
    // and answers with a page is something else.
    if (*check.connection == QStringLiteral("Connected successfully") &&
        (e.message().contains(QStringLiteral("not readable JSON")) ||
         e.message().contains(QStringLiteral("not a JSON object")))) {
      check.connection.reset();
      check.notComfyUi = true;
      co_return check;
    }
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (failure) {
    check.note = QStringLiteral("The AI workflow was not checked: ") + *failure;
    co_return check;
  }
  if (!info) {
    check.note = QStringLiteral("The AI workflow was not checked: this server does not list its nodes");
    co_return check;
  }
  if (auto choices = serverChoices(*info, QStringLiteral("CheckpointLoaderSimple"), QStringLiteral("ckpt_name")))
    check.checkpoints = *choices;
  // No checkpoint chosen yet: the first one the server offers, as the screen then shows it.
  if (choice.kind == WorkflowChoice::Kind::core && choice.checkpoint.isEmpty() && !check.checkpoints.isEmpty())
    choice.checkpoint = check.checkpoints.front();
  try {
    check.gaps = gapsOnServer(choice, *info);
  } catch (const FormatError& e) {
    check.note = e.message();
  } catch (...) {
    check.note = errorText(std::current_exception());
  }
  co_return check;
}

QCoro::Task<Json> ComfyUiService::loadGraph(bool upsample) {
  if (workflow.kind == WorkflowChoice::Kind::builtIn) {
    auto loading = loadWorkflow();
    co_return co_await loading;
  }
  const bool key = workflow.kind == WorkflowChoice::Kind::core && upsample;
  if (auto it = graphCache_.find(key); it != graphCache_.end()) co_return Json(it->second);
  const std::vector<Json> graphs = workflowGraphs(workflow);
  const Json& graph = graphs.at(key && graphs.size() > 1 ? 1 : 0);
  graphCache_[key] = graph;
  co_return graph;
}

QCoro::Task<QString> ComfyUiService::upload(QString input) {
  requirePixelBudget(input);  // the server would decode it: refuse a bomb before sending it
  const QByteArray bytes = readWholeFile(input);
  const QString fileName =
      QStringLiteral("quorvel-wallpaper-") +
      QString::number(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().now().time_since_epoch()).count()) +
      QStringLiteral(".jpg");
  auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  auto field = [multipart](const char* name, const QByteArray& value) {
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(QString::fromLatin1(name)));
    part.setBody(value);
    multipart->append(part);
  };
  field("type", "input");
  field("overwrite", "true");
  QHttpPart filePart;
  filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                     QStringLiteral("form-data; name=\"image\"; filename=\"%1\"").arg(fileName));
  filePart.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
  filePart.setBody(bytes);
  multipart->append(filePart);

  net::Request request;
  request.url = QUrl(baseUrl + QStringLiteral("/upload/image"));
  request.method = net::Request::Method::post;
  request.multipart = multipart;
  auto sending = exchange(std::move(request), std::nullopt);
  const HttpAnswer answer = co_await sending;
  if (answer.status != 200 || answer.cut)
    throw StateError(QStringLiteral("ComfyUI upload failed: ") + QString::number(answer.status));
  co_return readStoredName(answer.body);
}

QCoro::Task<Json> ComfyUiService::loadWorkflow() {
  // A copy, spelled out: QCoro 0.8 moves from a non-const lvalue given to co_return, which
  // would leave the cache empty for the next run.
  if (workflowCache) co_return Json(*workflowCache);
  // A broken file is an error to fix, not a reason to fall back to the built-in copy.
  const Json parsed = comfyui::builtInGraph();
  workflowCache = parsed;
  co_return parsed;
}

QCoro::Task<QString> ComfyUiService::queue(Json graph, QString clientId) {
  Json body = Json::object();
  body["prompt"] = std::move(graph);
  body["client_id"] = clientId.toStdString();
  net::Request request;
  request.url = QUrl(baseUrl + QStringLiteral("/prompt"));
  request.method = net::Request::Method::post;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = QByteArray::fromStdString(body.dump());
  auto sending = exchange(std::move(request), std::nullopt);
  const HttpAnswer answer = co_await sending;
  // The server's refusal in words; the raw answer stays in the detail.
  if (answer.status != 200 || answer.cut) throw refusalError(answer.status, answer.body);
  co_return readPromptId(answer.body);
}

QCoro::Task<ComfyUiService::Output> ComfyUiService::waitForOutput(QString promptId,
                                                                  std::function<void(int)> onQueuePosition,
                                                                  ComfyUiProgress* progress) {
  Clock& clock = Clock::instance();
  const WallTime deadline = clock.now() + pollTimeout;
  // Polls in a row on which the server knew nothing of the prompt: neither in its history
  // nor running nor pending. Two mean it is gone (a restarted server), not merely finishing
  // between the two requests of one poll.
  int lost = 0;
  // Polls in a row that got no usable answer at all: two mean the server has stopped (or its
  // proxy has lost it), not that one request was unlucky.
  int unanswered = 0;
  while (clock.now() < deadline) {
    auto polling = pollHistory(promptId);
    const HistoryPoll poll = co_await polling;
    if (poll.output) co_return *poll.output;
    unanswered = poll.failure ? unanswered + 1 : 0;
    if (unanswered >= 2)
      throw ComfyUiError(QStringLiteral("ComfyUI stopped answering at ") + baseUrl,
                         QStringLiteral("ComfyUI stopped answering at ") + baseUrl +
                             QStringLiteral(" while it ran the job: ") + *poll.failure);
    auto asking = queuePlace(promptId);
    const QueuePlace place = co_await asking;
    if (onQueuePosition) onQueuePosition(place.position);
    lost = poll.absent && place.answered && !place.listed ? lost + 1 : 0;
    if (lost >= 2) throw ComfyUiError(QStringLiteral("ComfyUI lost the job (was the server restarted?)"));
    // The next poll after the pause, or as soon as the server says the run ended.
    if (progress && progress->connected()) {
      auto waiting = progress->waitForEnd(kPollPause);
      co_await waiting;
    } else {
      auto pause = Clock::instance().sleep(kPollPause);
      co_await pause;
    }
  }
  throw ComfyUiError(QStringLiteral("ComfyUI did not finish within ") + durationInWords(pollTimeout));
}

QCoro::Task<ComfyUiService::HistoryPoll> ComfyUiService::pollHistory(QString promptId) {
  HttpAnswer answer;
  try {
    auto request = get(baseUrl + QStringLiteral("/history/") + promptId, kPollRequestTimeout);
    answer = co_await request;
  } catch (const TimeoutError& e) {
    co_return HistoryPoll{{}, false, e.message()};  // one slow answer: keep waiting
  } catch (const NetworkError& e) {
    co_return HistoryPoll{{}, false, QString::fromUtf8(e.what())};
  }
  // A body past its cap or stalled counts like a dropped connection.
  if (answer.cut) co_return HistoryPoll{{}, false, QStringLiteral("the answer was cut off")};
  if (answer.status != 200)
    co_return HistoryPoll{{}, false, QStringLiteral("it answered HTTP ") + QString::number(answer.status)};
  HistoryPoll poll;
  try {
    poll.output = readHistory(answer.body, promptId, &poll.absent);
  } catch (const nlohmann::json::parse_error& e) {
    throw ComfyUiError(QStringLiteral("ComfyUI's answer to a poll is not JSON"),
                       QStringLiteral("ComfyUI's answer to a poll is not JSON: ") + QString::fromUtf8(e.what()) +
                           QStringLiteral("\n") + QString::fromUtf8(answer.body.left(2000)));
  }
  co_return poll;
}

QCoro::Task<ComfyUiService::QueuePlace> ComfyUiService::queuePlace(QString promptId) {
  try {
    auto request = get(baseUrl + QStringLiteral("/queue"), kPollRequestTimeout);
    const HttpAnswer answer = co_await request;
    if (answer.status != 200 || answer.cut) co_return QueuePlace{};
    const auto root = tryParseJson(std::string_view(answer.body.constData(), size_t(answer.body.size())));
    if (!root || !root->is_object()) co_return QueuePlace{};
    const auto place = readQueuePlace(answer.body, promptId);
    co_return QueuePlace{place.value_or(0), place.has_value(), true};
  } catch (...) {
  }
  co_return QueuePlace{};
}

QCoro::Task<int> ComfyUiService::queuePosition(QString promptId) {
  auto asking = queuePlace(promptId);
  const QueuePlace place = co_await asking;
  co_return place.position;
}

namespace {
// The extension of a picture's format, from its first bytes; empty for other formats.
QString extensionOf(const QByteArray& bytes) {
  if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return QStringLiteral(".png");
  if (bytes.startsWith("\xff\xd8\xff")) return QStringLiteral(".jpg");
  return {};
}
// `path` without its last extension.
QString withoutExtension(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  return dot > path.lastIndexOf(QLatin1Char('/')) ? path.left(dot) : path;
}
}  // namespace

QString ComfyUiService::resultFile(const QString& path) {
  const QString base = withoutExtension(path);
  std::optional<QFileInfo> newest;
  for (const char* extension : kResultExtensions) {
    const QFileInfo info(base + QString::fromLatin1(extension));
    if (info.exists() && (!newest || info.lastModified() > newest->lastModified())) newest = info;
  }
  return newest ? newest->filePath() : path;
}

QCoro::Task<QString> ComfyUiService::download(Output out, QString output) {
  const QString query = QStringLiteral("filename=") + QString::fromLatin1(QUrl::toPercentEncoding(out.fileName)) +
                        QStringLiteral("&subfolder=") + QString::fromLatin1(QUrl::toPercentEncoding(out.subfolder)) +
                        QStringLiteral("&type=") + QString::fromLatin1(QUrl::toPercentEncoding(out.type));
  auto request = get(baseUrl + QStringLiteral("/view?") + query, std::nullopt, kComfyUiImageCap);
  const HttpAnswer answer = co_await request;
  if (answer.end == HttpBody::End::tooLarge)
    throw ComfyUiError(QStringLiteral("ComfyUI's result is larger than %1 MiB").arg(kComfyUiImageCap / (1024 * 1024)));
  if (answer.cut) throw ComfyUiError(QStringLiteral("ComfyUI stopped sending its result"));
  if (answer.status != 200)
    throw ComfyUiError(QStringLiteral("ComfyUI could not hand over its result (HTTP %1)").arg(answer.status));
  if (answer.body.isEmpty()) throw ComfyUiError(QStringLiteral("ComfyUI sent an empty result"));
  // The rest of the app decodes it: it must be a picture within the same pixel budget.
  if (const auto refused = checkPictureBytes(answer.body, QByteArray())) {
    if (refused->kind == DownloadFailure::Kind::pictureTooLarge)
      throw ComfyUiError(QStringLiteral("ComfyUI's result is too large a picture: ") + refused->detail);
    throw ComfyUiError(QStringLiteral("ComfyUI's result is not a picture the app can read"));
  }
  const QString base = withoutExtension(output);
  QString extension = extensionOf(answer.body);
  QString written;
  if (!extension.isEmpty()) {
    written = base + extension;
    writeFileAtomically(written, answer.body, /*createParents=*/true);
  } else {
    // Another format (WebP, say): made a JPEG once, so every reader of the app can take it.
    const QString raw = base + QString::fromLatin1(kTemporaryMarker) + QStringLiteral("result");
    writeFileAtomically(raw, answer.body, /*createParents=*/true);
    const auto removeRaw = qScopeGuard([&raw] { QFile::remove(raw); });
    auto reading = ImageSizeReader::tryReadUprightSize(raw);
    const auto size = co_await reading;
    if (!size) throw ComfyUiError(QStringLiteral("ComfyUI's result is not a picture the app can read"));
    written = base + QStringLiteral(".jpg");
    auto encoding = CropService::cropFile(raw, written, CropRect{0, 0, int64_t(size->width), int64_t(size->height)});
    co_await encoding;
    extension = QStringLiteral(".jpg");
  }
  // One result per name: an earlier one in the other format goes.
  for (const char* other : kResultExtensions)
    if (QString::fromLatin1(other) != extension) QFile::remove(base + QString::fromLatin1(other));
  co_return written;
}

}  // namespace quorvel

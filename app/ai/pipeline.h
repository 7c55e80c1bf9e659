#pragma once
// The AI runs: one job per place (by its address), variant and monitor. A request carries
// the picture to work on and where the result goes; the run uploads it to the ComfyUI
// server, waits and downloads the result. What becomes of a result (the desktop, the status,
// usage counts) is the caller's: results and failures go back by signal.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/ai/variant.h"
#include "app/ai/workflow.h"
#include "app/models/webcam.h"
#include "app/platform/clock.h"

namespace quorvel {

class ComfyUiService;

// Insertion-ordered map of job keys (the running jobs in the order they started).
template <typename V>
class OrderedMap {
 public:
  bool contains(const QString& k) const { return index_.contains(k); }
  void insert(const QString& k, V v) {
    if (!index_.contains(k)) {
      index_.insert(k, keys_.size());
      keys_.append(k);
    }
    values_[k] = std::move(v);
  }
  void remove(const QString& k) {
    if (!index_.contains(k)) return;
    keys_.removeAll(k);
    values_.erase(k);
    index_.clear();
    for (int i = 0; i < keys_.size(); ++i) index_.insert(keys_[i], i);
  }
  const V* find(const QString& k) const {
    auto it = values_.find(k);
    return it == values_.end() ? nullptr : &it->second;
  }
  V* find(const QString& k) {
    auto it = values_.find(k);
    return it == values_.end() ? nullptr : &it->second;
  }
  const QStringList& keys() const { return keys_; }
  bool isEmpty() const { return keys_.isEmpty(); }
  int size() const { return keys_.size(); }
  void clear() {
    keys_.clear();
    index_.clear();
    values_.clear();
  }

 private:
  QStringList keys_;
  QHash<QString, int> index_;
  std::map<QString, V> values_;
};

// One AI job: a variant of a place (by its address) for a monitor. It is the one record of
// the run that the home screen reads (its ring and its switch). It goes when a run ends well,
// and stays after a failed one with the reason, until the job starts again.
struct AiJob {
  AiVariant variant = AiVariant::fill;
  QString uri;  // the place's address
  int monitorIndex = 0;
  bool running = false;
  WallTime startedAt{};
  std::optional<int> queuePosition;    // none before the first poll
  std::optional<double> liveProgress;  // the server's progress (0..1), from its websocket
  std::optional<QString> error;        // why the last run failed, in a short sentence
  QString errorDetail;                 // the whole story behind `error`
};

namespace ai {

using Job = AiJob;

// A job is keyed by the place's address, never by its place in the list: adding or removing
// a place while a job runs must not hand the job to another place.
QString jobKey(const QString& uri, AiVariant variant, int monitor);

struct Request {
  Webcam webcam;
  AiVariant variant = AiVariant::fill;
  int monitor = 0;
  QSizeF monitorSize;  // the result's shape
  // The picture to work on; when empty, `fetchInput` gets it (the webcam's download).
  QString input;
  std::function<QCoro::Task<QString>()> fetchInput;
};

struct Result {
  QString key;
  Webcam webcam;
  AiVariant variant = AiVariant::fill;
  int monitor = 0;
  QString file;      // the result, under the extension of its format
  Duration elapsed;  // the ComfyUI part of the run
};

struct Failure {
  QString key;
  Webcam webcam;
  AiVariant variant = AiVariant::fill;
  int monitor = 0;
  QString words;   // why, as a plain sentence (not shortened)
  QString detail;  // the whole story: the server's raw answer, a download's address
};

class Pipeline final : public QObject {
  Q_OBJECT
 public:
  // Results go under `resultsDir` (none: "ai" in the app's data folder).
  explicit Pipeline(QString resultsDir = {});
  ~Pipeline() override;

  // The client runs start with; a run keeps its client even when this changes meanwhile.
  void setClient(std::shared_ptr<ComfyUiService> client) { client_ = std::move(client); }
  const std::shared_ptr<ComfyUiService>& client() const { return client_; }
  // A new client for a server address, poll limit and workflow.
  void configure(const QString& baseUrl, Duration pollTimeout, const WorkflowChoice& workflow);
  // The server and the workflow the next run uses (empty and built-in without a client).
  QString serverUrl() const;
  WorkflowChoice workflow() const;

  // The result file of a job (under the extension of its format), or where the next goes.
  QString resultFile(const Webcam& webcam, AiVariant variant, int monitor) const;
  // What to start now (at most one variant) so that `target` of the place eventually exists.
  std::vector<AiVariant> toStart(const Webcam& webcam, AiVariant target, int monitor) const;

  // Starts a run; false (and nothing happens) when the job is running already. The record
  // is in place, running, when `started` comes; `finished` or `failed` follows, at once when
  // the run fails before its first wait.
  bool start(Request request);

  bool running(const QString& key) const;
  QStringList runningKeys() const;
  const Job* job(const QString& key) const { return jobs_.find(key); }
  const OrderedMap<Job>& jobs() const { return jobs_; }
  // Puts a record in place as it would be mid-run or after a failure (screens' tests).
  void setJob(const QString& key, Job job);
  void removeJob(const QString& key) { jobs_.remove(key); }
  // Ends the job of `key` as failed by `failure` (thrown by what the caller did with its
  // result): the record holds the reason; what to tell is returned.
  Failure recordFailure(const QString& key, const Webcam& webcam, AiVariant variant, int monitor,
                        const std::exception_ptr& failure);

  // "AI fill failed: ": a job's error is short enough for a status that starts with it.
  static QString failurePrefix(AiVariant variant);

 Q_SIGNALS:
  // A run began: its record is in place, running (the run may end before start returns).
  void started(const QString& key);
  // The record of `key` changed (queue position, progress).
  void jobChanged(const QString& key);
  // A run ended well: its record is gone.
  void finished(const quorvel::ai::Result& result);
  // A run failed: its record holds the reason, short enough for the switch and the status.
  void failed(const quorvel::ai::Failure& failure);

 private:
  QCoro::Task<> run(QString key, Request request, QString output, std::shared_ptr<ComfyUiService> client);

  QString resultsDir_;
  std::shared_ptr<ComfyUiService> client_;
  OrderedMap<Job> jobs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ai
}  // namespace quorvel

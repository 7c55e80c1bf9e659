#pragma once
// The one reader of HTTP answer bodies. Every body the app downloads is held to a size cap
// (an endless or huge answer must not grow the app without bound) and to an inactivity limit
// (a server that stops sending mid-body must not hold a step forever).
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <chrono>
#include <optional>

class QNetworkReply;

namespace quorvel {

// Caps of the bodies the app reads.
inline constexpr qint64 kWebcamPictureCap = 64LL * 1024 * 1024;
inline constexpr qint64 kComfyUiJsonCap = 8LL * 1024 * 1024;
inline constexpr qint64 kComfyUiImageCap = 64LL * 1024 * 1024;
// The longest one exchange with ComfyUI (an upload, a queueing, the result's download) may
// take, as for every download.
inline constexpr std::chrono::seconds kComfyUiExchangeLimit{60};
// A body that sends no byte for this long has stalled. Measured on the app clock.
inline constexpr std::chrono::milliseconds kBodyIdleLimit = std::chrono::seconds(60);
// A picture or a map tile not in whole this long after its request went out is cut, however
// steadily it trickles: one byte a second within the idle limit would otherwise hold a refresh
// for hours.
inline constexpr std::chrono::milliseconds kDownloadDeadline = std::chrono::seconds(60);

struct HttpBody {
  enum class End {
    finished,  // the reply ended by itself (its error(), if any, says how)
    tooLarge,  // more than the cap was announced or sent: the reply was aborted
    stalled,   // no byte for the idle limit once the headers were in: the reply was aborted
    overdue,   // not in whole by the deadline: the reply was aborted
  };
  End end = End::finished;
  QByteArray bytes;  // what was received; empty unless the reply finished by itself
  bool cut() const { return end != End::finished; }
};

// Collects `reply`'s body until the reply finishes, aborting it past `maxBytes`, after
// `idleLimit` without a byte, or at `deadline` (on the app clock's steady time) when one is
// given. The idle limit starts once the headers are in (a caller limits the wait for them if
// it wants to). The reply is not deleted.
QCoro::Task<HttpBody> readBody(QNetworkReply* reply, qint64 maxBytes,
                               std::chrono::milliseconds idleLimit = kBodyIdleLimit,
                               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace quorvel

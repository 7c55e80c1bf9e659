#pragma once
// Named channels of byte messages between App and the host, delivered on the UI thread's
// event loop (never re-entrantly inside send), as an embedded UI engine does.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace quorvel::engine {

// A reply of nullopt means no handler was registered for the channel.
using BinaryReply = std::function<void(std::optional<QByteArray>)>;
using BinaryMessageHandler = std::function<void(const QByteArray& message, BinaryReply reply)>;

class BinaryMessenger : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // The reply is always called exactly once, later, on the event loop.
  void send(const QString& channel, const QByteArray& message, BinaryReply reply);
  // An empty handler removes the channel's handler.
  void setMessageHandler(const QString& channel, BinaryMessageHandler handler);
  bool hasHandler(const QString& channel) const { return handlers_.contains(channel); }

 private:
  QHash<QString, BinaryMessageHandler> handlers_;
};

}  // namespace quorvel::engine

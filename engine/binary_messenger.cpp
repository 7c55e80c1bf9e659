/*
 * Carries byte messages to the handler of a named channel and the answers back to the sender. Each
 * direction takes its own zero-delay timer, so neither the handler nor the reply runs inside the
 * call that caused it.
 */
#include "engine/binary_messenger.h"

#include <QPointer>
#include <QTimer>
#include <memory>

namespace quorvel::engine {

void BinaryMessenger::send(const QString& channel, const QByteArray& message, BinaryReply reply) {
  QPointer<BinaryMessenger> self(this);
  QTimer::singleShot(0, this, [self, channel, message, reply = std::move(reply)]() mutable {
    if (!self) return;
    auto it = self->handlers_.constFind(channel);
    if (it == self->handlers_.constEnd()) {
      if (reply) reply(std::nullopt);
      return;
    }
    // Guard so a handler that replies twice, or never, cannot misuse the caller.
    auto once = std::make_shared<BinaryReply>(std::move(reply));
    // A copy, so a handler that replaces or removes its own channel's entry while it runs does not
    // destroy itself.
    BinaryMessageHandler handler = it.value();
    handler(message, [once, self](std::optional<QByteArray> bytes) {
      if (!*once) return;
      BinaryReply r = std::move(*once);
      *once = nullptr;
      if (!self) return;
      QTimer::singleShot(0, self, [r = std::move(r), bytes = std::move(bytes)]() { r(bytes); });
    });
  });
}

void BinaryMessenger::setMessageHandler(const QString& channel, BinaryMessageHandler handler) {
  if (handler)
    handlers_[channel] = std::move(handler);
  else
    handlers_.remove(channel);
}

}  // namespace quorvel::engine

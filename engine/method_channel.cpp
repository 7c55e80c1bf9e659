/*
 * Turns method calls into byte messages over a BinaryMessenger and back. On the calling side the
 * reply bytes become a MethodReply, which the coroutine form turns into a value or an exception.
 * On the handling side the decoded call arrives with a result object, whose first answer is sent
 * back as an envelope.
 */
#include "engine/method_channel.h"

#include <coroutine>

namespace quorvel::engine {

// The base is initialised before the members, so the text is built from c and m before they are
// moved from. A null message with code "x" reads "PlatformException(x, null)".
PlatformException::PlatformException(QString c, QString m, QVariant d)
    : std::runtime_error(
          ("PlatformException(" + c + ", " + (m.isNull() ? QStringLiteral("null") : m) + ")").toStdString()),
      code(std::move(c)),
      message(std::move(m)),
      details(std::move(d)) {}

MissingPluginException::MissingPluginException(const QString& text)
    : std::runtime_error(("MissingPluginException(" + text + ")").toStdString()) {}

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name)
    : messenger_(messenger), name_(std::move(name)) {}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments,
                                 std::function<void(MethodReply)> onReply) {
  messenger_->send(name_, StandardMethodCodec::encodeMethodCall({method, arguments}),
                   [onReply = std::move(onReply)](std::optional<QByteArray> bytes) {
                     MethodReply reply;
                     // Without bytes no handler was registered, and the reply stays as
                     // default-constructed.
                     if (bytes) {
                       try {
                         reply = StandardMethodCodec::decodeEnvelope(*bytes);
                       } catch (const std::exception& e) {
                         reply.kind = MethodReply::Kind::Error;
                         reply.error = {QStringLiteral("decodeError"), QString::fromUtf8(e.what()), {}};
                       }
                     }
                     onReply(std::move(reply));
                   });
}

namespace {
// Named, never a temporary: g++ 12 mishandles non-trivial temporaries of a co_await
// expression (their members are destroyed twice).
struct ReplyAwaiter {
  ReplyAwaiter(MethodChannel* c, QString m, QVariant a) : channel(c), method(std::move(m)), arguments(std::move(a)) {}
  MethodChannel* channel;
  QString method;
  QVariant arguments;
  MethodReply reply;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    // The messenger always answers later on the event loop, so resuming here is safe.
    channel->invokeMethod(method, arguments, [this, h](MethodReply r) {
      reply = std::move(r);
      // This may run the coroutine to its end and destroy the awaiter with its frame, so no member
      // is touched afterwards.
      h.resume();
    });
  }
  MethodReply await_resume() { return std::move(reply); }
};
}  // namespace

// The arguments are taken by value because the coroutine outlives the caller's expression. The
// channel must still exist on resumption, as the last throw reads name_.
QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) {
  ReplyAwaiter awaiter(this, method, arguments);
  MethodReply reply = co_await awaiter;
  switch (reply.kind) {
    case MethodReply::Kind::Success:
      co_return reply.value;
    case MethodReply::Kind::Error:
      throw PlatformException(reply.error.code, reply.error.message, reply.error.details);
    case MethodReply::Kind::NotImplemented:
      break;
  }
  throw MissingPluginException("No implementation found for method " + method + " on channel " + name_);
}

namespace {
class EnvelopeResult final : public MethodResult {
 public:
  explicit EnvelopeResult(BinaryReply reply) : reply_(std::move(reply)) {}
  ~EnvelopeResult() override {
    // A handler that drops its result without answering: answer not implemented.
    if (reply_) reply_(QByteArray());
  }
  void success(const QVariant& value) override { send(StandardMethodCodec::encodeSuccessEnvelope(value)); }
  void error(const QString& code, const QString& message, const QVariant& details) override {
    send(StandardMethodCodec::encodeErrorEnvelope(code, message, details));
  }
  void notImplemented() override { send(QByteArray()); }

 private:
  void send(const QByteArray& bytes) {
    if (!reply_) return;
    // Emptied before the call, so a second answer, or the destructor, finds nothing left to send.
    BinaryReply r = std::move(reply_);
    reply_ = nullptr;
    r(bytes);
  }
  BinaryReply reply_;
};
}  // namespace

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
  // Checked here because the lambda below is never empty, so the messenger would register it
  // instead of removing the channel's entry.
  if (!handler) {
    messenger_->setMessageHandler(name_, nullptr);
    return;
  }
  messenger_->setMessageHandler(name_, [handler = std::move(handler)](const QByteArray& message, BinaryReply reply) {
    MethodCall call;
    try {
      call = StandardMethodCodec::decodeMethodCall(message);
    } catch (const std::exception&) {
      // A call that cannot be decoded gets the same empty answer as notImplemented, and the
      // handler does not run.
      reply(QByteArray());
      return;
    }
    // The handler owns the result and may keep it to answer later.
    handler(call, std::make_unique<EnvelopeResult>(std::move(reply)));
  });
}

}  // namespace quorvel::engine

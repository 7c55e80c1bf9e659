#pragma once
// A named channel of method calls over a BinaryMessenger, with the standard method codec.
#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <stdexcept>

#include "engine/binary_messenger.h"
#include "engine/standard_method_codec.h"

namespace quorvel::engine {

// An error reply: code, message (null when absent) and details.
class PlatformException : public std::runtime_error {
 public:
  PlatformException(QString code, QString message, QVariant details = {});
  QString code;
  QString message;
  QVariant details;
};

// The peer answered "not implemented", or no handler is registered for the channel.
class MissingPluginException : public std::runtime_error {
 public:
  explicit MissingPluginException(const QString& text);
};

// The handler's side of one call: answer exactly once.
class MethodResult {
 public:
  virtual ~MethodResult() = default;
  virtual void success(const QVariant& value = {}) = 0;
  virtual void error(const QString& code, const QString& message = {}, const QVariant& details = {}) = 0;
  virtual void notImplemented() = 0;
};

using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

class MethodChannel {
 public:
  MethodChannel(BinaryMessenger* messenger, QString name);
  const QString& name() const { return name_; }

  // Completes with the success value; throws PlatformException or MissingPluginException.
  QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {});
  // Callback form, for code that does not run in a coroutine.
  void invokeMethod(const QString& method, const QVariant& arguments, std::function<void(MethodReply)> onReply);

  // Stays registered with the messenger after this object is gone.
  void setMethodCallHandler(MethodCallHandler handler);

 private:
  BinaryMessenger* messenger_;
  QString name_;
};

}  // namespace quorvel::engine

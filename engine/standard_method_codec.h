#pragma once
// Binary encoding of method calls and replies between App and the host: a method name
// plus one argument value; a reply is a success envelope, an error envelope
// (code, message, details) or empty (not implemented).
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

namespace quorvel::engine {

struct MethodCall {
  QString method;
  QVariant arguments;  // an invalid QVariant stands for null
};

struct MethodError {
  QString code;
  QString message;  // null QString when the error carries no message
  QVariant details;
};

// One decoded reply; exactly one of the three cases.
struct MethodReply {
  enum class Kind { Success, Error, NotImplemented } kind = Kind::NotImplemented;
  QVariant value;
  MethodError error;
};

class StandardMessageCodec {
 public:
  static QByteArray encode(const QVariant& value);
  // Throws std::runtime_error on malformed input.
  static QVariant decode(const QByteArray& bytes);
};

class StandardMethodCodec {
 public:
  static QByteArray encodeMethodCall(const MethodCall& call);
  static MethodCall decodeMethodCall(const QByteArray& bytes);
  static QByteArray encodeSuccessEnvelope(const QVariant& value);
  static QByteArray encodeErrorEnvelope(const QString& code, const QString& message, const QVariant& details = {});
  // An empty reply decodes to NotImplemented.
  static MethodReply decodeEnvelope(const QByteArray& bytes);
};

}  // namespace quorvel::engine

/*
 * Turns QVariant values into tagged bytes and back, and frames method calls and replies with them.
 * A Writer appends to one growing buffer and a Reader moves one position through the input; both
 * recurse for lists and maps, so their tags and order of fields must change together. Padding is
 * counted from the start of the message, so a whole message, its envelope flag included, goes
 * through a single Writer or Reader. Malformed input raises std::runtime_error, and a value type
 * with no encoding raises std::invalid_argument.
 */
#include "engine/standard_method_codec.h"

#include <QDataStream>
#include <QVariantList>
#include <QVariantMap>
#include <cstring>
#include <stdexcept>

namespace quorvel::engine {
namespace {

enum Type : quint8 {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kUint8List = 8,
  kList = 12,
  kMap = 13,
};

class Writer {
 public:
  QByteArray out;
  void byte(quint8 b) { out.append(char(b)); }
  template <typename T>
  void raw(T v) {
    // Copies the value in the machine's own byte order, so both ends must share it.
    out.append(reinterpret_cast<const char*>(&v), sizeof(T));
  }
  // Lengths take 1, 3 or 5 bytes, with 254 and 255 kept as markers: 253 is one byte, 300 is 254
  // plus a quint16, 70000 is 255 plus a quint32.
  void size(quint32 n) {
    if (n < 254) {
      byte(quint8(n));
    } else if (n <= 0xffff) {
      byte(254);
      raw(quint16(n));
    } else {
      byte(255);
      raw(quint32(n));
    }
  }
  void align(int a) {
    while (out.size() % a != 0) byte(0);
  }
  void value(const QVariant& v) {
    if (!v.isValid() || v.isNull()) {
      byte(kNull);
      return;
    }
    switch (v.typeId()) {
      case QMetaType::Bool:
        byte(v.toBool() ? kTrue : kFalse);
        return;
      case QMetaType::Int:
      case QMetaType::Short:
      case QMetaType::Char:
      case QMetaType::UShort:
      case QMetaType::UChar:
        byte(kInt32);
        raw(qint32(v.toInt()));
        return;
      case QMetaType::UInt:
      case QMetaType::LongLong:
      case QMetaType::Long:
      case QMetaType::ULong:
      case QMetaType::ULongLong: {
        const qint64 n = v.toLongLong();
        // The tag follows the magnitude, not the Qt type: a qint64 holding 5 comes back as a
        // 32-bit int, while the quint32 3000000000 needs kInt64.
        if (n >= INT32_MIN && n <= INT32_MAX) {
          byte(kInt32);
          raw(qint32(n));
        } else {
          byte(kInt64);
          raw(n);
        }
        return;
      }
      case QMetaType::Double:
      case QMetaType::Float:
        byte(kFloat64);
        // The padding comes after the tag. A double alone has its tag at 0, seven zero bytes, then
        // its data at 8; behind an envelope flag the tag is at 1 and six zeros follow.
        align(8);
        raw(v.toDouble());
        return;
      case QMetaType::QString: {
        const QByteArray utf8 = v.toString().toUtf8();
        byte(kString);
        size(quint32(utf8.size()));
        out.append(utf8);
        return;
      }
      case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        byte(kUint8List);
        size(quint32(b.size()));
        out.append(b);
        return;
      }
      case QMetaType::QVariantList:
      case QMetaType::QStringList: {
        const QVariantList l = v.toList();
        byte(kList);
        size(quint32(l.size()));
        for (const auto& e : l) value(e);
        return;
      }
      case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        byte(kMap);
        size(quint32(m.size()));
        for (auto it = m.begin(); it != m.end(); ++it) {
          value(it.key());
          value(it.value());
        }
        return;
      }
      default:
        throw std::invalid_argument(std::string("unsupported value type: ") + v.typeName());
    }
  }
};

class Reader {
 public:
  // Keeps a reference, so the byte array must outlive the Reader.
  explicit Reader(const QByteArray& b) : in(b) {}
  const QByteArray& in;
  qsizetype pos = 0;
  bool atEnd() const { return pos >= in.size(); }
  quint8 byte() {
    need(1);
    return quint8(in[pos++]);
  }
  // Called before each read, so pos never passes the end of the input.
  void need(qsizetype n) {
    if (n < 0 || pos + n > in.size()) throw std::runtime_error("message corrupted");
  }
  template <typename T>
  T raw() {
    need(sizeof(T));
    T v;
    std::memcpy(&v, in.constData() + pos, sizeof(T));
    pos += sizeof(T);
    return v;
  }
  quint32 size() {
    const quint8 b = byte();
    if (b < 254) return b;
    if (b == 254) return raw<quint16>();
    return raw<quint32>();
  }
  QVariant value(int depth = 0) {
    // Bounds the recursion, since each nested list or map costs a stack frame; depth 64 is still
    // read, 65 throws.
    if (depth > 64) throw std::runtime_error("message nested too deeply");
    const quint8 t = byte();
    switch (t) {
      case kNull:
        return {};
      case kTrue:
        return true;
      case kFalse:
        return false;
      case kInt32:
        return qint32(raw<qint32>());
      case kInt64:
        return qint64(raw<qint64>());
      // Skips the writer's padding by the same rule, with pos counted from the start of the
      // message.
      case kFloat64:
        while (pos % 8 != 0) byte();
        return raw<double>();
      case kString: {
        const quint32 n = size();
        need(n);
        QString s = QString::fromUtf8(in.constData() + pos, n);
        pos += n;
        return s;
      }
      case kUint8List: {
        const quint32 n = size();
        need(n);
        QByteArray b(in.constData() + pos, n);
        pos += n;
        return b;
      }
      case kList: {
        const quint32 n = size();
        QVariantList l;
        // Nothing is reserved from the claimed count. Each element uses at least its tag byte, so
        // an oversized count throws once the input runs out.
        for (quint32 i = 0; i < n; ++i) l.append(value(depth + 1));
        return l;
      }
      case kMap: {
        const quint32 n = size();
        QVariantMap m;
        for (quint32 i = 0; i < n; ++i) {
          // The key is read in its own statement because the order in which function arguments are
          // evaluated is not fixed. Keys become strings, and a repeated key keeps its last value.
          const QVariant k = value(depth + 1);
          m.insert(k.toString(), value(depth + 1));
        }
        return m;
      }
      default:
        throw std::runtime_error("message corrupted: unknown type");
    }
  }
};

}  // namespace

QByteArray StandardMessageCodec::encode(const QVariant& value) {
  Writer w;
  w.value(value);
  return w.out;
}

QVariant StandardMessageCodec::decode(const QByteArray& bytes) {
  Reader r(bytes);
  QVariant v = r.value();
  if (!r.atEnd()) throw std::runtime_error("message corrupted: trailing bytes");
  return v;
}

// Two values back to back, with no count: method "a" with null arguments gives the bytes 7, 1, 97,
// 0.
QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
  Writer w;
  w.value(call.method);
  w.value(call.arguments);
  return w.out;
}

MethodCall StandardMethodCodec::decodeMethodCall(const QByteArray& bytes) {
  Reader r(bytes);
  const QVariant method = r.value();
  const QVariant args = r.value();
  if (method.typeId() != QMetaType::QString || !r.atEnd()) throw std::runtime_error("invalid method call");
  return {method.toString(), args};
}

// A null result still takes two bytes, 0 and 0, which keeps it distinct from the empty "not
// implemented" reply.
QByteArray StandardMethodCodec::encodeSuccessEnvelope(const QVariant& value) {
  Writer w;
  w.byte(0);
  w.value(value);
  return w.out;
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const QString& code, const QString& message,
                                                    const QVariant& details) {
  Writer w;
  w.byte(1);
  w.value(code);
  // An absent message travels as null, so decodeEnvelope can return a null QString instead of an
  // empty one.
  w.value(message.isNull() ? QVariant() : QVariant(message));
  w.value(details);
  return w.out;
}

MethodReply StandardMethodCodec::decodeEnvelope(const QByteArray& bytes) {
  MethodReply reply;
  // The default kind of a MethodReply is NotImplemented, so it is returned untouched.
  if (bytes.isEmpty()) return reply;
  Reader r(bytes);
  const quint8 flag = r.byte();
  if (flag == 0) {
    reply.kind = MethodReply::Kind::Success;
    reply.value = r.value();
  } else if (flag == 1) {
    reply.kind = MethodReply::Kind::Error;
    reply.error.code = r.value().toString();
    const QVariant msg = r.value();
    reply.error.message = msg.isNull() ? QString() : msg.toString();
    reply.error.details = r.value();
  } else {
    throw std::runtime_error("invalid envelope");
  }
  if (!r.atEnd()) throw std::runtime_error("invalid envelope: trailing bytes");
  return reply;
}

}  // namespace quorvel::engine

#include "app/utils/address_policy.h"

#include <QHostInfo>
#include <QObject>
#include <coroutine>
#include <memory>
#include <utility>

#include "app/platform/clock.h"

namespace quorvel {

AddressClass classifyAddress(const QHostAddress& input) {
  QHostAddress address = input;
  // An IPv4 address written as IPv6 (::ffff:10.0.0.1) is judged as the IPv4 one.
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (mapped) address = QHostAddress(v4);
  if (address.isNull() || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6 ||
      address == QHostAddress::Broadcast || address.isMulticast())
    return AddressClass::multicast;
  if (address.isLoopback()) return AddressClass::loopback;
  if (address.isLinkLocal()) return AddressClass::linkLocal;
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    // RFC 1918; 100.64/10, the carriers' shared space, is as private to the user; 0/8 is
    // "this network".
    static const std::pair<const char*, int> kPrivate[] = {
        {"10.0.0.0", 8}, {"172.16.0.0", 12}, {"192.168.0.0", 16}, {"100.64.0.0", 10}, {"0.0.0.0", 8}};
    for (const auto& [net, bits] : kPrivate)
      if (address.isInSubnet(QHostAddress(QString::fromLatin1(net)), bits)) return AddressClass::privateNet;
  }
  // fc00::/7, and the old site-local fec0::/10.
  if (address.isUniqueLocalUnicast() || address.isSiteLocal()) return AddressClass::privateNet;
  return AddressClass::publicNet;
}

std::optional<AddressClass> classifyAddresses(const QList<QHostAddress>& addresses) {
  std::optional<AddressClass> out;
  // Ranked from the most to the least public: the least public one decides.
  const auto rank = [](AddressClass c) {
    switch (c) {
      case AddressClass::publicNet:
        return 0;
      case AddressClass::privateNet:
        return 1;
      case AddressClass::linkLocal:
        return 2;
      case AddressClass::loopback:
        return 3;
      case AddressClass::multicast:
        return 4;
    }
    return 4;
  };
  for (const QHostAddress& a : addresses) {
    const AddressClass c = classifyAddress(a);
    if (!out || rank(c) > rank(*out)) out = c;
  }
  return out;
}

bool redirectAllowed(AddressClass from, AddressClass to) {
  if (to == AddressClass::multicast) return false;
  switch (from) {
    case AddressClass::publicNet:
    case AddressClass::multicast:
      return to == AddressClass::publicNet;
    case AddressClass::loopback:
      return true;
    case AddressClass::privateNet:
    case AddressClass::linkLocal:
      return to != AddressClass::loopback;
  }
  return false;
}

namespace {

// One lookup, answered by the resolver or by the time limit, whichever comes first.
struct Lookup {
  std::optional<QHostInfo> info;
  bool done = false;
  std::coroutine_handle<> waiting;
  // The resolver's answer is dropped once this goes; deleted later, as the answer may be
  // what ends the lookup.
  QObject* context = new QObject;
  Lookup() = default;
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
  ~Lookup() { context->deleteLater(); }
  std::unique_ptr<Timer> limit;
  void finish(std::optional<QHostInfo> answer) {
    if (done) return;
    done = true;
    info = std::move(answer);
    if (waiting) waiting.resume();
  }
};

// Named, never a temporary (g++ 12 destroys temporaries of a co_await expression twice).
struct LookupAwaiter {
  LookupAwaiter(QString h, std::chrono::milliseconds l) : host(std::move(h)), limit(l) {}
  QString host;
  std::chrono::milliseconds limit;
  std::shared_ptr<Lookup> lookup = std::make_shared<Lookup>();
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    lookup->waiting = h;
    std::weak_ptr<Lookup> weak = lookup;
    lookup->limit = Clock::instance().singleShot(limit, [weak]() {
      if (auto l = weak.lock()) l->finish(std::nullopt);
    });
    QHostInfo::lookupHost(host, lookup->context, [weak](const QHostInfo& answer) {
      if (auto l = weak.lock()) l->finish(answer);
    });
  }
  std::optional<QHostInfo> await_resume() const { return lookup->info; }
};

}  // namespace

QCoro::Task<std::optional<AddressClass>> classifyHost(QString host, std::chrono::milliseconds limit) {
  const QHostAddress literal(host);
  if (!literal.isNull()) co_return classifyAddress(literal);
  LookupAwaiter lookup(host, limit);
  const std::optional<QHostInfo> info = co_await lookup;
  if (!info || info->error() != QHostInfo::NoError) co_return std::nullopt;
  co_return classifyAddresses(info->addresses());
}

QString addressClassWords(AddressClass c) {
  switch (c) {
    case AddressClass::publicNet:
      return QStringLiteral("a public address");
    case AddressClass::loopback:
      return QStringLiteral("this computer");
    case AddressClass::privateNet:
      return QStringLiteral("a private network address");
    case AddressClass::linkLocal:
      return QStringLiteral("a link-local address");
    case AddressClass::multicast:
      return QStringLiteral("a multicast or broadcast address");
  }
  return {};
}

}  // namespace quorvel

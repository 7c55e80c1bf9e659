#pragma once
// Which network an address lies in, and which redirects between them are followed: a public
// camera must not send the app to the user's own computer or home network (a router's page,
// a printer, a service on this machine), while an address the user typed on their own network
// may redirect within it.
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QString>
#include <chrono>
#include <optional>

namespace quorvel {

enum class AddressClass {
  publicNet,   // anything routed on the internet
  loopback,    // 127.0.0.0/8, ::1: this computer
  privateNet,  // 10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7: a home or office network
  linkLocal,   // 169.254/16, fe80::/10: the local link
  multicast,   // 224/4, ff00::/8; also the unspecified and broadcast addresses
};

AddressClass classifyAddress(const QHostAddress& address);
// The least public class among the addresses (a name that resolves to a private address
// counts as private); none for an empty list.
std::optional<AddressClass> classifyAddresses(const QList<QHostAddress>& addresses);

// Whether a redirect that started from an address of class `from` may go to one of class
// `to`: from the internet only to the internet; from this computer anywhere but multicast;
// from the home network within it and out to the internet, never into this computer.
bool redirectAllowed(AddressClass from, AddressClass to);

// The class of a host's addresses (the name is resolved; a literal address is not); none when
// it does not resolve within `limit` (on the app clock).
QCoro::Task<std::optional<AddressClass>> classifyHost(QString host, std::chrono::milliseconds limit);

// "a private network address" and the like, for the status line.
QString addressClassWords(AddressClass c);

}  // namespace quorvel

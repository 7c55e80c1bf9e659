// Which network an address lies in, and which redirects between networks are followed.
#include <gtest/gtest.h>

#include <array>

#include "app/utils/address_policy.h"

namespace quorvel {
namespace {

using C = AddressClass;

TEST(AddressPolicy, AddressesFallInTheirNetworks) {
  const std::pair<const char*, C> cases[] = {
      {"93.184.216.34", C::publicNet},
      {"2606:2800:220:1::1", C::publicNet},
      {"172.32.0.1", C::publicNet},
      {"127.0.0.1", C::loopback},
      {"127.0.0.2", C::loopback},
      {"::1", C::loopback},
      {"10.1.2.3", C::privateNet},
      {"172.16.0.1", C::privateNet},
      {"172.31.255.255", C::privateNet},
      {"192.168.1.20", C::privateNet},
      {"100.64.0.1", C::privateNet},
      {"fd00::5", C::privateNet},
      {"fc00::1", C::privateNet},
      {"::ffff:10.0.0.1", C::privateNet},
      {"::ffff:127.0.0.1", C::loopback},
      {"169.254.169.254", C::linkLocal},
      {"fe80::1", C::linkLocal},
      {"224.0.0.1", C::multicast},
      {"239.255.255.250", C::multicast},
      {"ff02::1", C::multicast},
      {"0.0.0.0", C::multicast},
      {"255.255.255.255", C::multicast},
      {"::", C::multicast},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(classifyAddress(QHostAddress(QString::fromLatin1(text))), expected) << text;
  }
  // A name with one public and one private address counts as private.
  EXPECT_EQ(
      classifyAddresses({QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress(QStringLiteral("10.0.0.1"))}),
      C::privateNet);
  EXPECT_EQ(classifyAddresses({}), std::nullopt);
}

TEST(AddressPolicy, APublicStartStaysOnTheInternetALocalOneMayStayLocal) {
  const C all[] = {C::publicNet, C::loopback, C::privateNet, C::linkLocal, C::multicast};
  // Rows: where the chain started; columns: where the redirect goes, in the order of `all`.
  const std::pair<C, std::array<bool, 5>> table[] = {
      {C::publicNet, {true, false, false, false, false}}, {C::loopback, {true, true, true, true, false}},
      {C::privateNet, {true, false, true, true, false}},  {C::linkLocal, {true, false, true, true, false}},
      {C::multicast, {true, false, false, false, false}},
  };
  for (const auto& [from, allowed] : table)
    for (size_t to = 0; to < std::size(all); ++to)
      EXPECT_EQ(redirectAllowed(from, all[to]), allowed[to]) << int(from) << " -> " << int(all[to]);
}

}  // namespace
}  // namespace quorvel

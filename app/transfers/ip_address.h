#pragma once
// IPv4 and IPv6 address values and networks, as the transfer engine's
// address checks need them: strict parsing of address texts, the standard
// text form, and network membership that never crosses IP versions.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovra::transfers {

class IpAddress {
 public:
  enum class Family { V4, V6 };

  // An IPv4 address is exactly four dot-separated decimal octets of one to
  // three digits, each at most 255 and without a leading zero (unless it is
  // "0"). An IPv6 address is any standard text form, optionally followed by
  // "%" and a non-empty zone. Anything else gives nothing.
  static std::optional<IpAddress> parse(std::string_view text);

  Family family() const { return family_; }
  bool is_v4() const { return family_ == Family::V4; }
  // Network byte order; an IPv4 address uses the first four bytes.
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  const std::string& zone() const { return zone_; }

  // The standard text form (IPv6 compressed, lower case), with its zone.
  std::string text() const;
  // The same without the zone.
  std::string address_text() const;

  // For an IPv4-mapped IPv6 address (::ffff:0:0/96), the IPv4 address in its
  // low 32 bits.
  std::optional<IpAddress> mapped_v4() const;

  bool operator==(const IpAddress&) const = default;

 private:
  Family family_ = Family::V4;
  std::array<std::uint8_t, 16> bytes_{};
  std::string zone_;
};

class IpNetwork {
 public:
  // "address/prefix"; throws InvalidValue for anything else. Meant for the
  // fixed tables of the address checks.
  static IpNetwork parse(std::string_view text);

  // True when `address` is of the same IP version and inside the network.
  bool contains(const IpAddress& address) const;

 private:
  IpAddress base_;
  int prefix_ = 0;
};

}  // namespace kovra::transfers

/*
 * Parses address texts into a 16-byte network-order array with a family and an optional zone,
 * turns them back into standard text, and tests network membership. The IPv4 form is parsed by
 * hand under strict rules before IPv6 is tried through inet_pton, so a dotted quad always becomes
 * a V4 value. IpNetwork keeps an unmasked base and a prefix length, and compares only the leading
 * prefix bits, byte by byte.
 */
#include "app/transfers/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "app/domain/value_errors.h"

namespace kovra::transfers {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view text) {
  std::array<std::uint8_t, 4> octets{};
  std::size_t position = 0;
  for (std::size_t index = 0; index < 4; ++index) {
    if (index > 0) {
      if (position >= text.size() || text[position] != '.') return std::nullopt;
      ++position;
    }
    const std::size_t start = position;
    while (position < text.size() && is_digit(text[position]) && position - start < 4) ++position;
    const std::size_t length = position - start;
    if (length == 0 || length > 3 || (length > 1 && text[start] == '0')) return std::nullopt;
    int value = 0;
    // At most three digits reach this loop, so value stays below 1000 and cannot overflow before
    // the 255 check.
    for (std::size_t i = start; i < position; ++i) value = value * 10 + (text[i] - '0');
    if (value > 255) return std::nullopt;
    octets[index] = static_cast<std::uint8_t>(value);
  }
  if (position != text.size()) return std::nullopt;
  return octets;
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  IpAddress address;
  if (const auto octets = parse_v4(text)) {
    std::copy(octets->begin(), octets->end(), address.bytes_.begin());
    return address;
  }
  // Not IPv4: what follows the first '%' is the zone, which must be non-empty and may hold no
  // further '%' and no '/'.
  std::string_view body = text;
  if (const auto percent = text.find('%'); percent != std::string_view::npos) {
    address.zone_ = std::string(text.substr(percent + 1));
    body = text.substr(0, percent);
    if (address.zone_.empty() || address.zone_.find_first_of("%/") != std::string::npos) return std::nullopt;
  }
  // inet_pton reads a NUL-terminated string, so an embedded NUL would end the text early; such
  // text is refused before the copy.
  if (body.empty() || body.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(body);
  in6_addr parsed{};
  if (::inet_pton(AF_INET6, terminated.c_str(), &parsed) != 1) return std::nullopt;
  address.family_ = Family::V6;
  std::memcpy(address.bytes_.data(), &parsed, 16);
  return address;
}

std::string IpAddress::address_text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (is_v4()) {
    ::inet_ntop(AF_INET, bytes_.data(), buffer, sizeof buffer);
  } else {
    ::inet_ntop(AF_INET6, bytes_.data(), buffer, sizeof buffer);
  }
  return buffer;
}

std::string IpAddress::text() const { return zone_.empty() ? address_text() : address_text() + "%" + zone_; }

std::optional<IpAddress> IpAddress::mapped_v4() const {
  static constexpr std::array<std::uint8_t, 12> MAPPED_PREFIX{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // Only a V6 value whose first 12 bytes are ten zeros followed by 0xFF 0xFF qualifies; the result
  // is a fresh V4 address holding bytes 12 to 15, without the zone.
  if (is_v4() || !std::equal(MAPPED_PREFIX.begin(), MAPPED_PREFIX.end(), bytes_.begin())) return std::nullopt;
  IpAddress v4;
  std::copy(bytes_.begin() + 12, bytes_.end(), v4.bytes_.begin());
  return v4;
}

IpNetwork IpNetwork::parse(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) throw InvalidValue("invalid network");
  const auto base = IpAddress::parse(text.substr(0, slash));
  const std::string_view prefix_text = text.substr(slash + 1);
  if (!base || !base->zone().empty() || prefix_text.empty() || prefix_text.size() > 3 ||
      !std::all_of(prefix_text.begin(), prefix_text.end(), is_digit)) {
    throw InvalidValue("invalid network");
  }
  // At most three digits, so stoi cannot overflow; leading zeros such as "/08" are accepted, and
  // the base keeps its host bits because contains masks both sides.
  const int prefix = std::stoi(std::string(prefix_text));
  if (prefix > (base->is_v4() ? 32 : 128)) throw InvalidValue("invalid network");
  IpNetwork network;
  network.base_ = *base;
  network.prefix_ = prefix;
  return network;
}

bool IpNetwork::contains(const IpAddress& address) const {
  if (address.family() != base_.family()) return false;
  const auto& mine = base_.bytes();
  const auto& theirs = address.bytes();
  int remaining = prefix_;
  // Whole bytes are compared first, then one partial byte: for a prefix of 20 the masks are 0xFF,
  // 0xFF, then 0xF0 on byte 2. A prefix of 0 admits every address of the same family.
  for (std::size_t i = 0; remaining > 0; ++i, remaining -= 8) {
    const int bits = std::min(remaining, 8);
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits));
    if ((mine[i] & mask) != (theirs[i] & mask)) return false;
  }
  return true;
}

}  // namespace kovra::transfers

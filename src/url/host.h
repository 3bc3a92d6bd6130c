// Host parsing and serialisation: domains (through IDNA), IPv4 and IPv6 addresses, opaque hosts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cinderhold::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// The serialised host, or absent on failure. `is_opaque` is set for the hosts of non-special
// schemes.
std::optional<std::string> host_parser(std::string_view input, bool is_opaque);

// The ASCII form of a domain (UTS 46 processing, non-transitional, hyphens and lengths not
// checked), or absent on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict);
bool ends_in_a_number_checker(std::string_view input);
std::optional<std::uint32_t> ipv4_parser(std::string_view input);
std::optional<Ipv6Address> ipv6_parser(std::string_view input);
std::optional<std::string> opaque_host_parser(std::string_view input);

std::string ipv4_serializer(std::uint32_t address);
std::string ipv6_serializer(const Ipv6Address& address);

}  // namespace cinderhold::url

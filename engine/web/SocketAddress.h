// The address and port of a socket's end, as the inbox keys its peers: an IPv4 peer on an IPv6
// socket is the IPv4 address it is.
#pragma once

#include <sys/socket.h>

#include <asio/ip/address.hpp>
#include <cstdint>

namespace tavro::engine::web {

asio::ip::address AddressOf(const sockaddr_storage& addr, std::uint16_t& port);

}  // namespace tavro::engine::web

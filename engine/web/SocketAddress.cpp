#include "engine/web/SocketAddress.h"

#include <netinet/in.h>

#include <cstring>

namespace tavro::engine::web {

asio::ip::address AddressOf(const sockaddr_storage& addr, std::uint16_t& port) {
  port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    port = ntohs(in->sin_port);
    return asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
  }
  if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    port = ntohs(in6->sin6_port);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
    const asio::ip::address_v6 v6(bytes);
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
    return v6;
  }
  return {};
}

}  // namespace tavro::engine::web

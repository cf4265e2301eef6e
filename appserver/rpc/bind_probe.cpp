#include "rpc/bind_probe.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qfx::server {

std::string bindFailureReason(const sockaddr* address, socklen_t length) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  std::string reason;
  if (::bind(fd, address, length) != 0)
    reason = errno == EADDRINUSE ? "a porta já está em uso (outro qfxserver?)" : std::strerror(errno);
  ::close(fd);
  return reason;
}

std::string bindFailureReason(const std::string& listen) {
  const size_t colon = listen.rfind(':');
  std::string host = colon == std::string::npos ? listen : listen.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : listen.substr(colon + 1);
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return ::gai_strerror(rc);
  std::string reason;
  for (const addrinfo* a = found; a && reason.empty(); a = a->ai_next)
    reason = bindFailureReason(a->ai_addr, a->ai_addrlen);
  ::freeaddrinfo(found);
  return reason;
}

}  // namespace qfx::server

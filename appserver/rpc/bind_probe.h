// Why an address cannot be listened on. gRPC and the metrics' HTTP library
// say it only in their own log lines; a plain socket bound to the same
// address finds the reason for the server's own message.
#pragma once

#include <sys/socket.h>

#include <string>

namespace qfx::server {

// Empty when the address can be bound (the failure was elsewhere).
std::string bindFailureReason(const sockaddr* address, socklen_t length);

// The same for "HOST:PORT" ("[::1]:PORT" for IPv6), each address it resolves to.
std::string bindFailureReason(const std::string& listen);

}  // namespace qfx::server

// Host-name resolution with getaddrinfo, IPv4 only.
#include "port/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantor::port {

std::string ResolveFirstIPv4(const char* host) {
  char own_name[256];
  if (host == nullptr || host[0] == '\0') {
    if (gethostname(own_name, sizeof(own_name)) != 0) return std::string();
    own_name[sizeof(own_name) - 1] = '\0';
    host = own_name;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return std::string();
  std::string result;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    char text[INET_ADDRSTRLEN];
    const auto* address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr) {
      result = text;
      break;
    }
  }
  freeaddrinfo(list);
  return result;
}

}  // namespace vantor::port

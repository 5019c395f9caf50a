// Host-name resolution with getaddrinfo, IPv4 only; the machine's own
// addresses with getifaddrs.
#include "port/resolver.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantor::port {
namespace {

bool IsLoopback(const std::string& address) { return address.compare(0, 4, "127.") == 0; }

// The result is "" when inet_ntop fails, and callers skip empty results.
std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &address, text, sizeof(text)) != nullptr ? std::string(text)
                                                                     : std::string();
}

}  // namespace

// Addresses are kept in getifaddrs order. An address is dropped when its interface is down, is
// flagged loopback, or holds a 127.x address. The list is empty when getifaddrs fails.
std::vector<std::string> UpInterfaceIPv4() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
    if ((ifa->ifa_flags & IFF_UP) == 0 || (ifa->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const std::string text = Dotted(reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr);
    if (!text.empty() && !IsLoopback(text)) addresses.push_back(text);
  }
  freeifaddrs(list);
  return addresses;
}

std::string ChooseLocalIPv4(const std::vector<std::string>& resolved,
                            const std::vector<std::string>& interfaces) {
  if (resolved.empty()) return std::string();
  for (const std::string& address : resolved) {
    if (!IsLoopback(address)) return resolved.front();
  }
  return interfaces.empty() ? resolved.front() : interfaces.front();
}

std::string ResolveFirstIPv4(const char* host) {
  char own_name[256];
  const bool own_name_known = gethostname(own_name, sizeof(own_name)) == 0;
  // gethostname may leave a truncated name unterminated, so the last byte is forced to NUL.
  if (own_name_known) own_name[sizeof(own_name) - 1] = '\0';
  bool local = false;
  if (host == nullptr || host[0] == '\0') {
    if (!own_name_known) return std::string();
    host = own_name;
    local = true;
  } else {
    // Only the machine's own name, compared without case, keeps every resolved address for
    // ChooseLocalIPv4. Any other name takes the first entry alone.
    local = own_name_known && strcasecmp(host, own_name) == 0;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return std::string();
  std::vector<std::string> resolved;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    std::string text = Dotted(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr);
    if (!text.empty()) resolved.push_back(std::move(text));
    // The loop stops after the first entry even if its text was empty, so such a host yields "".
    if (!local) break;  // only the first counts
  }
  freeaddrinfo(list);
  if (!local) return resolved.empty() ? std::string() : resolved.front();
  return ChooseLocalIPv4(resolved, UpInterfaceIPv4());
}

}  // namespace vantor::port

// Port contract: host-name resolution.
//
// Stands in for the socket library's resolver. Uses the system resolver as
// configured in /etc/nsswitch.conf (hosts file, DNS, ...), so a call may wait
// for the network. Thread-safe; never throws except std::bad_alloc.
#ifndef VANTOR_PORT_RESOLVER_H_
#define VANTOR_PORT_RESOLVER_H_

#include <string>
#include <vector>

namespace vantor::port {

// The first IPv4 address that host resolves to, in dotted-decimal form, or ""
// when it does not resolve. A null or empty host stands for this machine's own
// name (gethostname).
//
// For this machine's own name (null, empty, or equal to gethostname ignoring
// case) Windows answers with the machine's network addresses, while Debian's
// resolver answers loopback (127.0.1.1 from /etc/hosts): when every address
// the resolver gives is loopback, the result is the first IPv4 address of an
// interface that is up and not loopback, and stays loopback only when there
// is none. Other names get the resolver's answer as it is.
std::string ResolveFirstIPv4(const char* host);

// The rule above on given lists, for tests: resolved is the resolver's IPv4
// answer in order, interfaces the IPv4 addresses of the interfaces that are
// up and not loopback, in the system's order. "" when resolved is empty.
std::string ChooseLocalIPv4(const std::vector<std::string>& resolved,
                            const std::vector<std::string>& interfaces);

// The IPv4 addresses of the interfaces that are up and not loopback, in the
// order getifaddrs lists them.
std::vector<std::string> UpInterfaceIPv4();

}  // namespace vantor::port

#endif  // VANTOR_PORT_RESOLVER_H_

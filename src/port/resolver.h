// Port contract: host-name resolution.
//
// Stands in for the socket library's resolver. Uses the system resolver as
// configured in /etc/nsswitch.conf (hosts file, DNS, ...), so a call may wait
// for the network. Thread-safe; never throws except std::bad_alloc.
#ifndef VANTOR_PORT_RESOLVER_H_
#define VANTOR_PORT_RESOLVER_H_

#include <string>

namespace vantor::port {

// The first IPv4 address that host resolves to, in dotted-decimal form, or ""
// when it does not resolve. A null or empty host stands for this machine's own
// name (gethostname).
std::string ResolveFirstIPv4(const char* host);

}  // namespace vantor::port

#endif  // VANTOR_PORT_RESOLVER_H_

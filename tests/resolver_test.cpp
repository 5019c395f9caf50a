// GetLocalIP for this machine: the resolver's loopback answer is replaced by
// the address of an interface that is up.
#include "port/resolver.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vantor/Win32Com.h"

namespace vantor::port {
namespace {

using List = std::vector<std::string>;

TEST(ChooseLocalIPv4, ReplacesOnlyAnAllLoopbackAnswer) {
  const struct {
    List resolved;
    List interfaces;
    std::string expected;
  } kCases[] = {
      {{"127.0.1.1"}, {"192.0.2.2", "10.0.0.7"}, "192.0.2.2"},  // Debian's /etc/hosts
      {{"127.0.0.1", "127.0.1.1"}, {"10.0.0.7"}, "10.0.0.7"},
      {{"127.0.1.1"}, {}, "127.0.1.1"},                         // no network: loopback stays
      {{"192.0.2.9"}, {"10.0.0.7"}, "192.0.2.9"},               // a real answer stays
      {{"127.0.1.1", "192.0.2.9"}, {"10.0.0.7"}, "127.0.1.1"},  // not only loopback: as given
      {{}, {"10.0.0.7"}, ""},                                   // nothing resolved
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ChooseLocalIPv4(c.resolved, c.interfaces), c.expected) << c.resolved.size();
  }
}

// On a machine with a network, the own name (empty, absent or spelled out)
// never gives a loopback address; other names are answered as the resolver
// answers them.
TEST(GetLocalIP, OwnNameGivesAnInterfaceAddressWhenThereIsOne) {
  const List interfaces = UpInterfaceIPv4();
  if (interfaces.empty()) GTEST_SKIP() << "no interface is up";
  char own[256] = {};
  ASSERT_EQ(gethostname(own, sizeof(own) - 1), 0);
  for (const char* host : {static_cast<const char*>(nullptr), "", static_cast<const char*>(own)}) {
    const std::string ip = ::GetLocalIP(host);
    EXPECT_NE(ip.rfind("127.", 0), 0u) << (host ? host : "(null)") << " gave " << ip;
    EXPECT_EQ(WIN32_COM::GetLocalIP(host), ip);
  }
  EXPECT_EQ(::GetLocalIP("localhost").rfind("127.", 0), 0u);
  EXPECT_EQ(::GetLocalIP("10.1.2.3"), "10.1.2.3");
}

// In a network namespace of its own (only a loopback interface, down) the
// own name falls back to the resolver's loopback answer.
TEST(GetLocalIP, WithoutNetworkTheOwnNameStaysLoopback) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::string answer = "SKIP";
    if (unshare(CLONE_NEWNET) == 0) answer = ::GetLocalIP(nullptr) + "|" + ::GetLocalIP("10.1.2.3");
    if (write(pipe_fds[1], answer.data(), answer.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string answer;
  char buf[128];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof(buf))) > 0;)
    answer.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (answer == "SKIP") GTEST_SKIP() << "no permission to make a network namespace";
  EXPECT_EQ(answer.rfind("127.", 0), 0u) << answer;
  EXPECT_EQ(answer.substr(answer.find('|') + 1), "10.1.2.3");
}

}  // namespace
}  // namespace vantor::port

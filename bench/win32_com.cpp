// Paths and system queries: what a call costs.
//
// GetFileVersion reads only the headers and the resource it needs, so its
// cost does not grow with the file; the reference reads the whole file, as a
// reader that loads the image first would. The cached folders cost a string
// copy. Plain main: prints figures and ratios.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vantor/Win32Com.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs body repeatedly for about a quarter of a second; returns ns per call.
template <typename Body>
double NsPerCall(Body body) {
  size_t calls = 0;
  const auto start = Clock::now();
  auto now = start;
  while (now - start < std::chrono::milliseconds(250)) {
    for (int i = 0; i < 16; ++i) body();
    calls += 16;
    now = Clock::now();
  }
  return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(calls);
}

volatile size_t g_sink;

}  // namespace

int main() {
  char tmpl[] = "/tmp/vantor-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  setenv("HOME", dir.c_str(), 1);  // the folders go to a scratch home
  unsetenv("XDG_CONFIG_HOME");

  const std::string fixture = std::string(VANTOR_PE_DATA) + "/product_1_2_3_0.dll";
  std::ifstream in(fixture, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A 32 MB PE file: the fixture followed by data that no reader needs.
  const std::string big = dir + "/big.dll";
  {
    std::ofstream out(big, std::ios::binary);
    out << image;
    const std::string chunk(1 << 20, '\xAB');
    for (int i = 0; i < 32; ++i) out << chunk;
  }
  const std::wstring wbig(big.begin(), big.end());
  const std::wstring wsmall(fixture.begin(), fixture.end());

  const double version_big = NsPerCall([&] { g_sink = GetFileVersion(wbig.c_str()).size(); });
  const double read_big = NsPerCall([&] {
    std::ifstream f(big, std::ios::binary | std::ios::ate);
    std::vector<char> all(static_cast<size_t>(f.tellg()));
    f.seekg(0);
    f.read(all.data(), static_cast<std::streamsize>(all.size()));
    g_sink = all.size();
  });
  const double version_small = NsPerCall([&] { g_sink = GetFileVersion(wsmall.c_str()).size(); });
  printf("GetFileVersion, 2.5 KB PE file:  %10.0f ns/call\n", version_small);
  printf("GetFileVersion, 32 MB PE file:   %10.0f ns/call\n", version_big);
  printf(
      "reference, read the 32 MB file:  %10.0f ns/call  (ratio reference/GetFileVersion %.0fx)\n",
      read_big, read_big / version_big);

  GetTempPathW();  // fills the cache
  const std::wstring copy_of = GetTempPathW();
  const double cached = NsPerCall([&] { g_sink = GetTempPathW().size(); });
  const double plain_copy = NsPerCall([&] { g_sink = std::wstring(copy_of).size(); });
  printf("GetTempPathW (cached):           %10.1f ns/call\n", cached);
  printf("reference, copy the same string: %10.1f ns/call  (ratio GetTempPathW/copy %.2f)\n",
         plain_copy, cached / plain_copy);

  const std::wstring chain = std::wstring(dir.begin(), dir.end()) + L"/a/b/c/d/e/f/";
  CreateDir(chain.c_str());
  const double existing = NsPerCall([&] { CreateDir(chain.c_str()); });
  printf("CreateDir, 6 existing levels:    %10.0f ns/call\n", existing);

  std::filesystem::remove_all(dir);
  return 0;
}

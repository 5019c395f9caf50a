// Tour section: paths and system queries.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tour.h"
#include "vantor/Win32Com.h"

namespace {

// True only when stat succeeds and the path is a directory; a missing path gives false.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void TourWin32Com() {
  TourHeading("Paths and system queries");

  // The folders lie below the XDG documents folder. The tour points HOME at
  // its scratch folder so that it leaves your real home untouched.
  const std::string home = TourScratchDir() + "/home";
  mkdir(home.c_str(), 0700);
  mkdir((home + "/.config").c_str(), 0700);
  // Writes the XDG user-dirs file so that the documents folder resolves to $HOME/Dokumente under
  // the new HOME.
  std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  const char* old_home = getenv("HOME");
  // Copied into a string before setenv, because the pointer from getenv may not survive a change
  // to the environment.
  const std::string saved_home = old_home != nullptr ? old_home : "";
  const char* old_config = getenv("XDG_CONFIG_HOME");
  const std::string saved_config = old_config != nullptr ? old_config : "";
  setenv("HOME", home.c_str(), 1);
  // Unset so that the configuration is read from $HOME/.config, where the file above was written.
  unsetenv("XDG_CONFIG_HOME");
  printf("HOME=%s, user-dirs.dirs names $HOME/Dokumente\n", home.c_str());

  printf("GetAppPath()      = %s\n", Utf8(GetAppPath()).c_str());
  printf("GetTempPathW()    = %s\n", Utf8(GetTempPathW()).c_str());
  printf("GetUserPath(7)    = %s\n", Utf8(GetUserPath(7)).c_str());
  // Called with 8 after 7, so the cached result of the first call comes back.
  printf("GetUserPath(8)    = %s (cached: still user 7)\n", Utf8(GetUserPath(8)).c_str());
  printf("user folder exists: %s\n", IsDirectory(Utf8(GetUserPath(7))) ? "yes" : "no");
  // Restores HOME, or removes it if it was unset before; XDG_CONFIG_HOME is put back only when it
  // had a value.
  if (old_home != nullptr) {
    setenv("HOME", saved_home.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  if (old_config != nullptr) setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);

  const std::string chains = TourScratchDir() + "/chains";
  // The global and the namespaced CreateDir are both given paths whose parent folders do not exist
  // yet, and the checks below report which levels exist afterwards.
  CreateDir(Wide(chains + "/global/last").c_str());
  WIN32_COM::CreateDir(Wide(chains + "/namespace/last").c_str());
  printf("CreateDir(\".../global/last\"): global/ %s, global/last %s\n",
         IsDirectory(chains + "/global") ? "made" : "missing",
         IsDirectory(chains + "/global/last") ? "made" : "not made");
  printf("WIN32_COM::CreateDir(\".../namespace/last\"): namespace/last %s\n",
         IsDirectory(chains + "/namespace/last") ? "made" : "not made");

  // VANTOR_EXAMPLES_DIR comes from the build and locates the sample data.
  const std::wstring plugin = Wide(std::string(VANTOR_EXAMPLES_DIR) + "/data/sample_plugin.dll");
  printf("GetFileVersion(sample_plugin.dll)      = \"%s\" (its file version is 2.5.1.17)\n",
         Utf8(GetFileVersion(plugin.c_str())).c_str());
  printf("GetFileVersion(sample_plugin.dll, ',') = \"%s\"\n",
         Utf8(WIN32_COM::GetFileVersion(plugin.c_str(), L',').str()).c_str());
  printf("GetFileVersion(/bin/sh)                = \"%s\" (not a PE file)\n",
         Utf8(GetFileVersion(L"/bin/sh")).c_str());

  // 2024 is a leap year, 1900 is not (divisible by 100 but not by 400), and 13 is not a month.
  printf("GetDays(2024, 2) = %d, GetDays(1900, 2) = %d, GetDays(2023, 13) = %d\n",
         WIN32_COM::GetDays(2024, 2), WIN32_COM::GetDays(1900, 2), WIN32_COM::GetDays(2023, 13));
  CString digits(L"2024");
  printf("IsNumber(\"2024\") = %d, IsNumber(\"-1\") = %d\n", IsNumber(digits),
         WIN32_COM::IsNumber(L"-1"));

  // nullptr asks about this machine; the reserved .invalid name cannot resolve, which shows the
  // result on failure.
  printf("GetLocalIP(this machine) = %s\n", GetLocalIP(nullptr).c_str());
  printf("GetLocalIP(\"localhost\")  = %s\n", GetLocalIP("localhost").c_str());
  printf("GetLocalIP(\"no-such-host.invalid\") = %s\n", GetLocalIP("no-such-host.invalid").c_str());

  printf("RegisterActiveX(\"libm.so.6\") = %d (no DllRegisterServer)\n",
         WIN32_COM::RegisterActiveX(L"libm.so.6"));

  // OpenUrl with a stand-in browser that writes down what it was given.
  const std::string log = TourScratchDir() + "/browser.log";
  const std::string fake = TourScratchDir() + "/show-url";
  // The script writes its arguments one per line to a .part file and then renames it, so the log
  // appears only when complete and the poll below never reads half a file.
  std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << log << ".part' && /bin/mv '"
                      << log << ".part' '" << log << "'\n";
  chmod(fake.c_str(), 0755);
  const char* old_browser = getenv("BROWSER");
  const std::string saved_browser = old_browser != nullptr ? old_browser : "";
  // "%s" in BROWSER marks where the URL is placed.
  setenv("BROWSER", (fake + " %s").c_str(), 1);
  // A shell would split or run the space, ';', '$( )' and the backticks, so one unchanged line in
  // the log shows that the URL was passed as a single argument.
  const wchar_t url[] = L"https://example.com/search?q=a b;$(echo hi)`id`";
  printf("OpenUrl(\"%s\") = %d\n", Utf8(url).c_str(), WIN32_COM::OpenUrl(url));
  // Polls up to 500 times at 10 ms, about five seconds, for the renamed log to appear.
  for (int i = 0; i < 500 && access(log.c_str(), F_OK) != 0; ++i) usleep(10000);
  std::ifstream in(log);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  printf("the browser got one argument, unchanged: %s", got.c_str());
  // Restores BROWSER, or removes it if it was unset before.
  if (old_browser != nullptr) {
    setenv("BROWSER", saved_browser.c_str(), 1);
  } else {
    unsetenv("BROWSER");
  }
}

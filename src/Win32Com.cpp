// Paths and system queries.
#include "vantor/Win32Com.h"

#include <stdlib.h>

#include <cwctype>
#include <vector>

#include "module.h"
#include "pe_version.h"
#include "port/codepage.h"
#include "port/dynlib.h"
#include "port/filesystem.h"
#include "port/launcher.h"
#include "port/process.h"
#include "port/resolver.h"
#include "port/user_dirs.h"

namespace {

// File names are bytes, mapped to wide text losslessly (a name that is not
// UTF-8 survives the round trip, so CreateDir finds the folders it was given).
std::string ToNarrow(const std::wstring& text) { return vantor::port::WideToPath(text); }
std::wstring ToWide(const std::string& text) { return vantor::port::PathToWide(text); }

// Creates one folder unless something exists at the path already.
void CreateIfMissing(const std::wstring& path) {
  const std::string narrow = ToNarrow(path);
  if (!vantor::port::PathExists(narrow)) vantor::port::MakeDirectory(narrow);
}

// The documents folder followed by tail, created as far as it is missing.
std::wstring DocumentsPath(const std::wstring& tail) {
  std::wstring path = ToWide(vantor::port::DocumentsFolder()) + tail;
  CreateDir(path.c_str());
  return path;
}

// A ByteSource over a regular file.
class FileByteSource : public vantor::detail::ByteSource {
 public:
  explicit FileByteSource(const vantor::port::ReadOnlyFile& file) : m_file(file) {}
  bool ReadAt(uint64_t offset, void* dst, size_t n) const override {
    return m_file.ReadAt(offset, dst, n);
  }

 private:
  const vantor::port::ReadOnlyFile& m_file;
};

// The product version of the file at path as text, the parts joined by
// separator; "" on any failure and for 0.0.0.0.
std::wstring FormatFileVersion(const wchar_t* path, wchar_t separator) {
  if (path == nullptr) return std::wstring();
  vantor::port::ReadOnlyFile file;
  if (!file.Open(ToNarrow(path))) return std::wstring();
  vantor::detail::FixedVersion version;
  if (!vantor::detail::ReadPeFixedVersion(FileByteSource(file), &version)) return std::wstring();
  const unsigned parts[4] = {version.product_ms >> 16, version.product_ms & 0xFFFFu,
                             version.product_ls >> 16, version.product_ls & 0xFFFFu};
  size_t count = 0;
  if (parts[2] != 0 || parts[3] != 0) {
    count = 4;
  } else if (parts[0] != 0 || parts[1] != 0) {
    count = 2;
  }
  std::wstring text;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += std::to_wstring(parts[i]);
  }
  return text;
}

// Splits one browser command into words at spaces and tabs; single and double
// quotes group, a backslash outside single quotes takes the next character.
// In each word "%s" becomes url, "%%" a "%" and "%c" a ":"; without any "%s"
// the url is appended as the last word.
std::vector<std::string> BrowserArguments(const std::string& command, const std::string& url) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool has_url = false;
  char quote = 0;
  auto finish = [&] {
    if (in_word) words.push_back(word);
    word.clear();
    in_word = false;
  };
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (quote == 0 && (c == ' ' || c == '\t')) {
      finish();
      continue;
    }
    in_word = true;
    if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < command.size()) {
      word += command[++i];
    } else if (c == '%' && i + 1 < command.size() && command[i + 1] == 's') {
      word += url;
      has_url = true;
      ++i;
    } else if (c == '%' && i + 1 < command.size() && command[i + 1] == '%') {
      word += '%';
      ++i;
    } else if (c == '%' && i + 1 < command.size() && command[i + 1] == 'c') {
      word += ':';
      ++i;
    } else {
      word += c;
    }
  }
  finish();
  if (!words.empty() && !has_url) words.push_back(url);
  return words;
}

// Starts args[0] (searched on $PATH) with args; true when it started.
bool Start(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string program = vantor::port::FindProgram(args[0]);
  return !program.empty() && vantor::port::StartDetached(program, args);
}

}  // namespace

std::wstring GetAppPath() {
  return vantor::detail::AppPathCache().Get([] {
    char exe[4096];
    const size_t length = vantor::port::GetExecutablePath(exe, sizeof(exe));
    if (length == 0) return std::wstring();
    std::string folder(exe, length);
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos) folder.erase(slash);
    std::wstring path = ToWide(folder);
    CreateDir(path.c_str());
    return path;
  });
}

std::wstring GetTempPathW() {
  return vantor::detail::ProductPathCache().Get([] { return DocumentsPath(L"/Morvane/"); });
}

std::wstring GetUserPath(long long user) {
  return vantor::detail::UserPathCache().Get(
      [user] { return DocumentsPath(L"/Morvane/users/" + std::to_wstring(user) + L"/"); });
}

void CreateDir(const wchar_t* path) {
  if (path == nullptr) return;
  const std::wstring text(path);
  // The root plays the part of a drive prefix: it exists and is never created.
  size_t slash = text.find_first_not_of(L'/');
  if (slash == std::wstring::npos) return;
  for (slash = text.find(L'/', slash); slash != std::wstring::npos;
       slash = text.find(L'/', slash + 1)) {
    CreateIfMissing(text.substr(0, slash + 1));
  }
}

std::wstring GetFileVersion(const wchar_t* path) { return FormatFileVersion(path, L'.'); }

bool IsNumber(const CString& text) {
  for (const wchar_t c : text.str()) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

std::string GetLocalIP(const char* host) {
  std::string address = vantor::port::ResolveFirstIPv4(host);
  return address.empty() ? std::string("127.0.0.1") : address;
}

namespace WIN32_COM {

void CreateDir(std::wstring path) { CreateDir(path.c_str()); }

void CreateDir(const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0') return;
  const std::wstring text(path);
  for (size_t slash = text.find(L'/'); slash != std::wstring::npos;
       slash = text.find(L'/', slash + 1)) {
    CreateIfMissing(text.substr(0, slash + 1));
  }
  CreateIfMissing(text);
}

std::wstring GetFileVersion(const wchar_t* path) { return FormatFileVersion(path, L'.'); }

CString GetFileVersion(const wchar_t* path, wchar_t separator) {
  return CString(FormatFileVersion(path, separator));
}

int GetDays(int year, int month) {
  switch (month) {
    case 2:
      return (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0)) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    default:
      return 0;
  }
}

int IsNumber(const wchar_t* text) {
  if (text == nullptr) return 1;
  for (; *text != L'\0'; ++text) {
    if (!std::iswdigit(static_cast<wint_t>(*text))) return 0;
  }
  return 1;
}

int RegisterActiveX(const wchar_t* path) {
  if (path == nullptr) return 0;
  void* library = vantor::port::LoadLibrary(ToNarrow(path));
  if (library == nullptr) return 0;
  using RegisterServer = int32_t (*)();
  auto entry =
      reinterpret_cast<RegisterServer>(vantor::port::FindSymbol(library, "DllRegisterServer"));
  if (entry == nullptr) {
    vantor::port::FreeLibrary(library);
    return 0;
  }
  entry();
  return 1;  // the library stays loaded: the server it registered lives in it
}

std::string GetLocalIP(const char* host) { return ::GetLocalIP(host); }

int OpenUrl(const wchar_t* url) {
  // A URL starting with '-' would reach the browser as a command-line option
  // (some browsers have options that run commands): refused, nothing starts.
  if (url != nullptr && url[0] == L'-') return 0;
  const std::string target = vantor::port::ToUtf8(url);
  if (const char* browser = getenv("BROWSER"); browser != nullptr) {
    const std::string commands = browser;
    size_t start = 0;
    for (;;) {
      const size_t end = commands.find(':', start);
      const std::string command =
          commands.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (Start(BrowserArguments(command, target))) return 1;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  if (Start({"xdg-open", target})) return 1;
  static const char* const kLaunchers[] = {"x-www-browser", "sensible-browser", "firefox",
                                           "firefox-esr",   "chromium",         "chromium-browser",
                                           "google-chrome"};
  for (const char* launcher : kLaunchers) {
    if (Start({launcher, target})) return 1;
  }
  return 0;
}

}  // namespace WIN32_COM

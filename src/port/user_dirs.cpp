// The user's folders on Linux: $HOME, the password database and the
// xdg-user-dirs configuration file.
#include "port/user_dirs.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "port/filesystem.h"

namespace vantor::port {
namespace {

void StripTrailingSlashes(std::string* path) {
  while (!path->empty() && path->back() == '/') path->pop_back();
}

// The home folder of the password database entry, "" when there is none.
std::string PasswordHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  for (;;) {
    passwd entry;
    passwd* found = nullptr;
    const int rc = getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 4);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::string();
    return found->pw_dir;
  }
}

// Reads a double-quoted shell word starting at text[pos] == '"'; a backslash
// takes the next character literally. False when the closing quote is missing.
bool ReadQuoted(const std::string& text, size_t pos, std::string* out) {
  out->clear();
  for (size_t i = pos + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return true;
    if (c == '\\' && i + 1 < text.size()) {
      out->push_back(text[++i]);
    } else {
      out->push_back(c);
    }
  }
  return false;
}

}  // namespace

std::string HomeFolder() {
  std::string home;
  if (const char* env = getenv("HOME"); env != nullptr && env[0] != '\0') {
    home = env;
  } else {
    home = PasswordHome();
  }
  StripTrailingSlashes(&home);
  return home;
}

bool ParseDocumentsDir(const std::string& text, const std::string& home, std::string* documents) {
  static const std::string kKey = "XDG_DOCUMENTS_DIR";
  bool found = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;

    size_t pos = line.find_first_not_of(" \t");
    if (pos == std::string::npos || line.compare(pos, kKey.size(), kKey) != 0) continue;
    pos = line.find_first_not_of(" \t", pos + kKey.size());
    if (pos == std::string::npos || line[pos] != '=') continue;
    pos = line.find_first_not_of(" \t", pos + 1);
    if (pos == std::string::npos || line[pos] != '"') continue;
    std::string value;
    if (!ReadQuoted(line, pos, &value)) continue;

    std::string path;
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
      path = home + value.substr(5);
    } else if (!value.empty() && value[0] == '/') {
      path = value;
    } else {
      continue;  // relative paths are not valid in this file
    }
    StripTrailingSlashes(&path);
    *documents = path;
    found = true;
  }
  return found;
}

std::string DocumentsFolder() {
  const std::string home = HomeFolder();
  std::string config;
  if (const char* env = getenv("XDG_CONFIG_HOME"); env != nullptr && env[0] == '/') {
    config = env;
  } else {
    config = home + "/.config";
  }
  StripTrailingSlashes(&config);
  // The file is a few hundred bytes; anything above the cap is not one.
  constexpr size_t kMaxConfigBytes = 1 << 20;
  std::string text;
  if (ReadWholeFile(config + "/user-dirs.dirs", kMaxConfigBytes, &text).ok()) {
    std::string documents;
    if (ParseDocumentsDir(text, home, &documents)) return documents;
  }
  return home + "/Documents";
}

}  // namespace vantor::port

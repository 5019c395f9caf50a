// Saving and restoring environment variables around a test that changes them.
#ifndef VANTOR_TESTS_SAVED_ENV_H_
#define VANTOR_TESTS_SAVED_ENV_H_

#include <cstdlib>
#include <string>
#include <utility>

// Whether the variable was set, and its value.
using SavedEnv = std::pair<bool, std::string>;

inline void SaveEnv(const char* name, SavedEnv* saved) {
  const char* value = getenv(name);
  *saved = {value != nullptr, value != nullptr ? value : ""};
}

inline void RestoreEnv(const char* name, const SavedEnv& saved) {
  if (saved.first) {
    setenv(name, saved.second.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

#endif  // VANTOR_TESTS_SAVED_ENV_H_

#pragma once
// The few POSIX calls the shared tests use to set up their process, on the Windows C runtime.
// Included ahead of every source of the Windows test programs (the product's code has no need of
// it: its platform layer has a Windows implementation).
#include <direct.h>
#include <io.h>
#include <stdlib.h>

#include <string>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && ::getenv(name) != nullptr) return 0;
  return ::_putenv_s(name, value) == 0 ? 0 : -1;
}

// An empty value removes the variable from the Windows C runtime's environment.
inline int unsetenv(const char* name) { return ::_putenv_s(name, "") == 0 ? 0 : -1; }

inline char* mkdtemp(char* pattern) {
  const std::string original = pattern;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = original;
    if (::_mktemp_s(candidate.data(), candidate.size() + 1) != 0) return nullptr;
    if (::_mkdir(candidate.c_str()) == 0) {
      candidate.copy(pattern, candidate.size());
      return pattern;
    }
  }
  return nullptr;
}

#pragma once
// The search text of the client search, upper-cased as the workstation's locale does it.
//
// UpperCaseText maps every letter of a UTF-8 text to its upper case by the locale's rules,
// Cyrillic included ("борщ" becomes "БОРЩ"): the workstation's own locale when it speaks UTF-8,
// else the C library's UTF-8 rules. Bytes that are no valid UTF-8 pass unchanged. Thread-safe.

#include <string>

std::string UpperCaseText(const std::string& aText);

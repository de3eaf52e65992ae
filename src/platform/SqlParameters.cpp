/*
 * Finds ":name" parameters in one pass over an SQL text, stepping over quoted parts and comments
 * so that colons inside them do not count. Each distinct name is listed once, in order of first
 * appearance, and occurrences point to it by index.
 */
#include "platform/SqlParameters.h"

#include <strings.h>

namespace platform::db {

namespace {

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Past the quoted literal or identifier that starts at i.
std::size_t skipQuoted(std::string_view s, std::size_t i) {
  const char q = s[i++];
  while (i < s.size()) {
    // A backslash escapes the next character except within backticks. A doubled quote stays inside
    // the literal, and an unclosed one runs to the end of the text.
    if (s[i] == '\\' && q != '`' && i + 1 < s.size()) {
      i += 2;
    } else if (s[i] == q) {
      if (i + 1 < s.size() && s[i + 1] == q) {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  return i;
}

}  // namespace

bool sameNameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

SqlParameters scanSqlParameters(std::string_view s) {
  SqlParameters result;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = skipQuoted(s, i);
    } else if (c == '#' ||
               (c == '-' && i + 1 < n && s[i + 1] == '-' && (i + 2 >= n || isBlank(s[i + 2])))) {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const std::size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else if (c == ':' && i + 1 < n && isNameChar(s[i + 1]) && (i == 0 || s[i - 1] != ':')) {
      // The range includes the colon and ends one past the name: in "x=:id" it is 2 to 5.
      const std::size_t begin = i++;
      while (i < n && isNameChar(s[i])) ++i;
      const std::string_view name = s.substr(begin + 1, i - begin - 1);
      // Starts as "not found", which is also the position a new name gets when appended below.
      std::size_t index = result.names.size();
      for (std::size_t k = 0; k < result.names.size(); ++k) {
        if (sameNameNoCase(result.names[k], name)) {
          index = k;
          break;
        }
      }
      if (index == result.names.size()) result.names.emplace_back(name);
      result.occurrences.push_back({begin, i, index});
    } else {
      ++i;
    }
  }
  return result;
}

}  // namespace platform::db

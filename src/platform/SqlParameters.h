#pragma once
// The named parameters of a statement text (":name"), as Query::setSql finds them: outside quoted
// literals and identifiers ('…', "…", `…`, with doubled quotes and, but for backticks, backslash
// escapes), outside comments (-- to the end of the line when a blank or the end follows the two
// dashes, # to the end of the line, /* … */), and not after another colon (a "::" is no
// parameter). A name is letters, digits and "_"; names compare without regard to case, and a
// name used twice is one parameter.
//
// Thread-safety: a pure function.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::db {

struct SqlParameters {
  struct Occurrence {
    std::size_t begin, end;  // the ":name" in the text, end past its last character
    std::size_t param;       // index into names
  };
  std::vector<std::string> names;  // in order of first use, spelled as first used
  std::vector<Occurrence> occurrences;
};

SqlParameters scanSqlParameters(std::string_view sql);

// True for two names that are the same without regard to ASCII case.
bool sameNameNoCase(std::string_view a, std::string_view b);

}  // namespace platform::db

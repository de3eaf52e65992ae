#pragma once
// A systemd environment file (the unit's EnvironmentFile=) read the way systemd reads it, so that
// a program run by hand sees exactly the values the service gets. Nothing is expanded and nothing
// is run: "$HOME", "$(cmd)" and "`cmd`" stay text.
//
// The rules (systemd.exec(5) of Debian 12's systemd 252):
//   - one assignment per line, NAME=value; whitespace around the name and before the value is
//     dropped; blank lines, lines without "=", and lines whose first non-blank character is "#"
//     or ";" are skipped. A "#" or ";" inside a value belongs to the value;
//   - an unquoted value keeps its interior blanks and any quote after its first character; its
//     trailing blanks (space, tab, carriage return) go; a backslash keeps the next character as
//     it is ("\\" is one backslash, "\$" a dollar) and at the end of a line joins the next line;
//   - a value in single quotes is taken verbatim up to the next single quote, line breaks
//     included; nothing is escaped inside;
//   - a value in double quotes may span lines; inside, a backslash before one of " \ ` $ stands
//     for that character, before a line break joins the lines, and before anything else stays
//     together with that character ("\n" is a backslash and an n);
//   - after a closing quote the value goes on (text and further quotes are appended); blanks
//     between the parts are dropped;
//   - a comment line that ends in a backslash swallows the next line as well (systemd 252 does);
//   - a name that is not a valid variable name (letters, digits, "_", not starting with a digit)
//     is skipped; a later assignment of a name replaces an earlier one.
//
// Thread-safety: the functions keep no state. readEnvironmentFile throws EnvironmentFileError
// naming the file and the reason, never a value (the file holds secrets).

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class EnvironmentFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct EnvironmentAssignment {
  std::string name;
  std::string value;
  bool operator==(const EnvironmentAssignment&) const = default;
};

// The assignments of the text, in their order (a name assigned twice appears twice).
std::vector<EnvironmentAssignment> parseEnvironmentFile(std::string_view text);

// The file's assignments; throws EnvironmentFileError when it cannot be read.
std::vector<EnvironmentAssignment> readEnvironmentFile(const std::string& path);

}  // namespace platform

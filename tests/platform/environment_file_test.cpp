// The unit's environment file read as systemd reads it (systemd.exec(5), EnvironmentFile=): one
// row per rule, each with the value the service gets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/EnvironmentFile.h"
#include "support/TempFolder.h"

using platform::EnvironmentAssignment;
using platform::parseEnvironmentFile;

namespace {

// Feeds the parser text held in memory, one table row per rule, then hands the reader real paths:
// one good file, one missing file and one folder. The parser returns name and value pairs, so
// lines it skips show up as pairs that are absent. The reader throws an error whose text must hold
// the path.
TEST(EnvironmentFile, ValuesAsSystemdGivesThem) {
  struct Case {
    const char* rule;
    std::string text;
    // Compared as a whole and in order, so an extra, missing or swapped assignment fails the row
    // just as a wrong value does.
    std::vector<EnvironmentAssignment> expected;
  };
  const std::vector<Case> cases = {
      {"plain", "A=b\nC=d", {{"A", "b"}, {"C", "d"}}},
      {"nothing is expanded and nothing runs",
       "A=$HOME$(id)`id`;x&y|z",
       {{"A", "$HOME$(id)`id`;x&y|z"}}},
      {"# and ; inside a value belong to it",
       "P=Xy7#pQ2!mN4$vR\nQ=a ;b # c",
       {{"P", "Xy7#pQ2!mN4$vR"}, {"Q", "a ;b # c"}}},
      {"comment lines, blank lines, lines without =",
       "# A=1\n ; B=2\n\nC\n  \t\nD=4",
       {{"D", "4"}}},
      {"blanks around the name and before the value go, inside stay",
       "  A \t=  b  c \t\r\n",
       {{"A", "b  c"}}},
      {"an empty value", "A=\nB=   \n", {{"A", ""}, {"B", ""}}},
      {"unquoted: a backslash keeps the next character",
       R"(A=a\\b\$c\'d\"e\x)",
       {{"A", R"(a\b$c'd"ex)"}}},
      {"unquoted: an escaped blank at the end stays", "A=a\\ \n", {{"A", "a "}}},
      {"unquoted: a quote after the first character stays",
       R"(A=it's "so")",
       {{"A", R"(it's "so")"}}},
      {"unquoted: a backslash at the end joins the next line",
       "A=one\\\ntwo\nB=3",
       {{"A", "onetwo"}, {"B", "3"}}},
      {"single quotes: verbatim, backslashes and $ included, across lines",
       "A='a\\b $c \"d\" #e'\nB='x\ny'",
       {{"A", "a\\b $c \"d\" #e"}, {"B", "x\ny"}}},
      {"single quotes: blanks outside go", "A=  ' b '  ", {{"A", " b "}}},
      {"double quotes: \\ before \" \\ ` $ is that character",
       R"(A="q\"b\\c\`d\$e")",
       {{"A", R"(q"b\c`d$e)"}}},
      {"double quotes: \\ before anything else stays with it",
       R"(A="a\nb\x\'")",
       {{"A", R"(a\nb\x\')"}}},
      {"double quotes: a line break inside stays, an escaped one joins",
       "A=\"a\nb\\\nc\"",
       {{"A", "a\nbc"}}},
      {"double quotes: # and ; and $ inside", R"(A="#x;y$z")", {{"A", "#x;y$z"}}},
      // Not systemd's rule but ours: nothing else could be put in the environment.
      {"a name that is no variable name is skipped", "1A=x\nA-B=y\nA B=z\n_ok=1", {{"_ok", "1"}}},
      {"Windows line ends", "A=b\r\nC='d'\r\n", {{"A", "b"}, {"C", "d"}}},
      // systemd 252, Debian 12's, does so (a fault of its own, but what the service gets).
      {"a comment ending in a backslash swallows the next line",
       "# note \\\nA=1\nB=2",
       {{"B", "2"}}},
  };
  for (const Case& c : cases) {
    // A failed EXPECT_EQ does not stop the loop, so the trace tells which rule the failure belongs
    // to.
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(parseEnvironmentFile(c.text), c.expected);
  }
}

TEST(EnvironmentFile, AFileThatCannotBeReadIsNamedButNoValue) {
  testsupport::TempFolder dir("envfile");
  const std::string path = dir.string() + "/trivodesk.env";
  // The unnamed stream is destroyed at the end of this statement, which writes the text out and
  // closes the file before it is read.
  std::ofstream(path) << "TRIVODESK_DB_PASSWORD='s3cret'\n";
  // The good file comes first: a reader that threw for every path would otherwise pass the loop
  // below.
  ASSERT_EQ(platform::readEnvironmentFile(path),
            (std::vector<EnvironmentAssignment>{{"TRIVODESK_DB_PASSWORD", "s3cret"}}));
  // Two different failures: nothing at the path, and a folder, which Linux lets a program open for
  // reading and refuses only at the read itself.
  for (const std::string& bad : {dir.string() + "/missing.env", dir.string()}) {
    try {
      platform::readEnvironmentFile(bad);
      // Reached when no exception came; without it a call that returns normally would pass
      // unnoticed.
      ADD_FAILURE() << bad << " was read";
    } catch (const platform::EnvironmentFileError& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
}

}  // namespace

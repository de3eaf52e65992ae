// Every statement constant of the code, read from the sources themselves, prepared by the server
// against a fresh database with the fixture schema (pos_schema.sql, pos_schema_waiter.sql,
// z_module_logs.sql): a table or column that a statement names and the schema lacks, or a
// statement the server cannot parse, fails here. PREPARE resolves every name without running the
// statement, so the server-wide ones (the account, max_connections) change nothing. Parameters are
// bound as text, as the client library pastes them; a constant that the code completes with a
// value (one ending in "= ") is prepared with NULL after it.
//
// The constants are the statement texts written whole in src/ (`kName = "..." "...";` or a
// literal passed as it stands), concatenated as the compiler does; a text built at run time from
// pieces is not one. The account's grants, which the code builds per database, come from the
// code's own list.
#include "notify/Statements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/MenuStatements.h"
#include "host/WaiterAccount.h"
#include "platform/Database.h"
#include "support/DbTestEnv.h"

namespace {

namespace fs = std::filesystem;

struct TConstant {
  std::string where;  // file and name
  std::string text;
};

// The sources' string constants (see constants()); comments are skipped whole.
class TConstantScanner {
 public:
  explicit TConstantScanner(std::string aSource) : s(std::move(aSource)) {}

  // Each run of adjacent literals that stands alone: after it ";", ",", ")" or "}", before it
  // no "+" (a piece of a text built at run time is not a constant). Named by the constant it
  // initialises (`kName = ...`), else by its line.
  std::vector<std::pair<std::string, std::string>> constants() {
    std::vector<std::pair<std::string, std::string>> found;
    std::string lastIdent;
    char lastToken = 0;
    while (i < s.size()) {
      if (s.compare(i, 2, "//") == 0 || s.compare(i, 2, "/*") == 0) {
        skipSpace(i);
      } else if (std::isspace(static_cast<unsigned char>(s[i]))) {
        ++i;
      } else if (s[i] == '"' && i > 0 && s[i - 1] == 'R') {
        // A raw literal, R"delimiter(...)delimiter": skipped (no statement is written so).
        const std::size_t open = s.find('(', i);
        const std::string close = ")" + s.substr(i + 1, open - i - 1) + "\"";
        const std::size_t end = s.find(close, open);
        i = end == std::string::npos ? s.size() : end + close.size();
        lastToken = '"';
      } else if (s[i] == '"') {
        const std::size_t begin = i;
        std::string text;
        while (i < s.size() && s[i] == '"') {
          text += literal(i);
          std::size_t at = i;
          skipSpace(at);
          if (at < s.size() && s[at] == '"') i = at;
        }
        std::size_t after = i;
        skipSpace(after);
        const char next = after < s.size() ? s[after] : 0;
        // std::string("select ") + ...: a piece too.
        std::size_t beyond = after;
        while (beyond < s.size() &&
               (s[beyond] == ')' || std::isspace(static_cast<unsigned char>(s[beyond]))))
          ++beyond;
        const bool continued = next == ')' && beyond < s.size() && s[beyond] == '+';
        if (lastToken != '+' && !continued &&
            (next == ';' || next == ',' || next == ')' || next == '}')) {
          const bool named = lastToken == '=' && lastIdent.size() > 1 && lastIdent[0] == 'k' &&
                             std::isupper(static_cast<unsigned char>(lastIdent[1]));
          found.emplace_back(named ? lastIdent : "line " + std::to_string(lineOf(begin)), text);
        }
        lastToken = '"';
      } else if (s[i] == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1])))) {
        // A character literal (a quote after a digit is a digit separator).
        for (++i; i < s.size() && s[i] != '\''; ++i) {
          if (s[i] == '\\') ++i;
        }
        ++i;
        lastToken = '\'';
      } else if (isIdentStart(s[i])) {
        const std::size_t begin = i;
        while (i < s.size() && isIdent(s[i])) ++i;
        lastIdent = s.substr(begin, i - begin);
        lastToken = 'a';
      } else {
        lastToken = s[i++];
      }
    }
    return found;
  }

  // Constants joined from literals and other constants of the same file with "+"
  // (`kName = "..." + kPiece + "...";`), given the file's plain ones.
  std::vector<std::pair<std::string, std::string>> joinedConstants(
      const std::vector<std::pair<std::string, std::string>>& aPlain) {
    std::vector<std::pair<std::string, std::string>> found;
    auto known = [&](const std::string& aName) -> const std::string* {
      for (const auto& [name, text] : aPlain) {
        if (name == aName) return &text;
      }
      for (const auto& [name, text] : found) {
        if (name == aName) return &text;
      }
      return nullptr;
    };
    for (std::size_t at = 0; (at = s.find(" k", at)) != std::string::npos;) {
      std::size_t p = at + 1, end = p;
      while (end < s.size() && isIdent(s[end])) ++end;
      const std::string name = s.substr(p, end - p);
      at = end;
      if (name.size() < 2 || !std::isupper(static_cast<unsigned char>(name[1]))) continue;
      skipSpace(end);
      if (end >= s.size() || s[end] != '=' || s.compare(end, 2, "==") == 0) continue;
      ++end;
      std::string text;
      bool joined = false, ok = true;
      for (;;) {
        skipSpace(end);
        if (end < s.size() && s[end] == '"') {
          while (end < s.size() && s[end] == '"') {
            text += literal(end);
            skipSpace(end);
          }
        } else if (end < s.size() && isIdentStart(s[end])) {
          std::size_t q = end;
          while (q < s.size() && isIdent(s[q])) ++q;
          const std::string* piece = known(s.substr(end, q - end));
          if (!piece) {
            ok = false;
            break;
          }
          text += *piece;
          end = q;
          skipSpace(end);
        } else {
          ok = false;
          break;
        }
        if (end < s.size() && s[end] == '+') {
          joined = true;
          ++end;
          continue;
        }
        ok = ok && end < s.size() && s[end] == ';';
        break;
      }
      if (ok && joined) found.emplace_back(name, text);
    }
    return found;
  }

 private:
  static bool isIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
  }
  static bool isIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

  // Whitespace and comments.
  void skipSpace(std::size_t& at) const {
    for (;;) {
      while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
      if (s.compare(at, 2, "//") == 0) {
        at = s.find('\n', at);
        if (at == std::string::npos) at = s.size();
      } else if (s.compare(at, 2, "/*") == 0) {
        at = s.find("*/", at + 2);
        at = at == std::string::npos ? s.size() : at + 2;
      } else {
        return;
      }
    }
  }

  std::size_t lineOf(std::size_t at) const {
    return 1 + static_cast<std::size_t>(std::count(s.begin(), s.begin() + at, '\n'));
  }

  // One plain literal starting at `at` (a quote), decoded; `at` ends after it.
  std::string literal(std::size_t& at) const {
    std::string out;
    for (++at; at < s.size() && s[at] != '"'; ++at) {
      if (s[at] != '\\') {
        out += s[at];
        continue;
      }
      const char e = s[++at];
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case '\\':
          out += '\\';
          break;
        case '"':
          out += '"';
          break;
        case '\'':
          out += '\'';
          break;
        case '?':
          out += '?';
          break;
        case 'x': {
          std::size_t end = at + 1;
          while (end < s.size() && std::isxdigit(static_cast<unsigned char>(s[end]))) ++end;
          out += static_cast<char>(std::stoi(s.substr(at + 1, end - at - 1), nullptr, 16));
          at = end - 1;
          break;
        }
        case 'u':
        case 'U': {
          // A universal character name, written out in UTF-8.
          const std::size_t digits = e == 'u' ? 4 : 8;
          const auto code =
              static_cast<char32_t>(std::stoul(s.substr(at + 1, digits), nullptr, 16));
          at += digits;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7': {
          std::size_t end = at;
          while (end < s.size() && end < at + 3 && s[end] >= '0' && s[end] <= '7') ++end;
          out += static_cast<char>(std::stoi(s.substr(at, end - at), nullptr, 8));
          at = end - 1;
          break;
        }
        default:
          throw std::runtime_error(std::string("an escape the scanner does not know: \\") + e);
      }
    }
    ++at;
    return out;
  }

  std::string s;
  std::size_t i = 0;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A statement, not a word list or a name: a verb of SQL, then more.
bool isStatement(const std::string& aText) {
  static const char* const kVerbs[] = {"select", "insert", "update", "delete", "replace",
                                       "create", "drop",   "alter",  "grant",  "revoke",
                                       "set",    "show",   "with",   "call"};
  std::size_t begin = aText.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return false;
  std::size_t end = begin;
  while (end < aText.size() && std::isalpha(static_cast<unsigned char>(aText[end]))) ++end;
  if (end >= aText.size() || !std::isspace(static_cast<unsigned char>(aText[end]))) return false;
  std::string verb = aText.substr(begin, end - begin);
  for (char& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (verb == "grant" || verb == "create") {
    // A privilege's name ("CREATE USER", "GRANT OPTION") is a word of a statement; a GRANT or
    // CREATE statement has three words at the least.
    std::istringstream words(aText);
    int count = 0;
    for (std::string word; words >> word;) ++count;
    if (count < 3) return false;
  }
  return std::find(std::begin(kVerbs), std::end(kVerbs), verb) != std::end(kVerbs);
}

std::vector<TConstant> statementConstants() {
  std::vector<TConstant> out;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(TRIVODESK_SOURCE_DIR "/src")) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    TConstantScanner scanner(readFile(file));
    auto constants = scanner.constants();
    auto joined = scanner.joinedConstants(constants);
    constants.insert(constants.end(), joined.begin(), joined.end());
    for (auto& [name, text] : constants) {
      if (!isStatement(text)) continue;
      out.push_back(
          {fs::relative(file, TRIVODESK_SOURCE_DIR).string() + ": " + name, std::move(text)});
    }
  }
  return out;
}

const TConstant* find(const std::vector<TConstant>& aAll, const std::string& aSuffix) {
  for (const TConstant& c : aAll) {
    if (c.where.size() >= aSuffix.size() &&
        c.where.compare(c.where.size() - aSuffix.size(), aSuffix.size(), aSuffix) == 0)
      return &c;
  }
  return nullptr;
}

class StatementsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sDb = new testsupport::PosDatabase("t_statements_" + std::to_string(::getpid()));
    sDb->execFile(testsupport::fixturePath("z_module_logs.sql"));
  }
  static void TearDownTestSuite() {
    delete sDb;
    sDb = nullptr;
  }

  // PREPAREs the statement with every parameter bound as text; the server's error as a failure.
  static void Prepare(platform::db::Connection& aConnection, const std::string& aSql) {
    platform::db::Query statement(aConnection);
    statement.setSql(aSql);
    for (const std::string& name : statement.paramNames()) statement.bindText(name, "1");
    platform::db::Query prepare(aConnection);
    prepare.setSql("PREPARE trivo_statement_check FROM :text");
    prepare.bindText("text", statement.expandedSql());
    prepare.execute();
    platform::db::Query deallocate(aConnection);
    deallocate.setSql("DEALLOCATE PREPARE trivo_statement_check");
    deallocate.execute();
  }

  static inline testsupport::PosDatabase* sDb = nullptr;
};

TEST_F(StatementsTest, TheScannerReadsTheConstantsAsTheCompilerDoes) {
  const auto all = statementConstants();
  // Compiled into this test: tabs, Cyrillic text and literals split over many lines.
  const struct {
    const char* where;
    const char* compiled;
  } cases[] = {
      {"src/notify/Statements.h: kReadyLines", notify_sql::kReadyLines},
      {"src/notify/Statements.h: kSetToken", notify_sql::kSetToken},
      {"src/api/MenuStatements.h: kMenuDishesSql", kMenuDishesSql},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const TConstant* found = find(all, c.where);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->text, c.compiled);
  }
  // Every subsystem that talks to the database is seen.
  for (const char* folder : {"src/api/", "src/orders/", "src/notify/", "src/host/", "src/data/"}) {
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const TConstant& c) {
      return c.where.rfind(folder, 0) == 0;
    })) << folder;
  }
}

TEST_F(StatementsTest, EveryStatementConstantIsPreparedAgainstTheFixtureSchema) {
  platform::db::Connection connection(sDb->params());
  connection.open();
  for (const TConstant& c : statementConstants()) {
    SCOPED_TRACE(c.where + "\n" + c.text);
    std::string sql = c.text;
    const std::size_t last = sql.find_last_not_of(" ");
    if (last != std::string::npos && sql[last] == '=') sql += " NULL";  // completed by the code
    EXPECT_NO_THROW(Prepare(connection, sql));
  }
}

TEST_F(StatementsTest, EveryGrantOfThePhonesAccountNamesATableOfTheSchema) {
  platform::db::Connection connection(sDb->params());
  connection.open();
  auto grants = TWaiterAccount::GrantStatements(sDb->name());
  grants.push_back(TWaiterAccount::GrantStatement("SELECT", sDb->name(), "z_module_logs"));
  for (const std::string& grant : grants) {
    SCOPED_TRACE(grant);
    EXPECT_NO_THROW(Prepare(connection, grant));
    // GRANT ... ON `db`.table TO ...: the table must exist.
    const std::size_t on = grant.find(" ON "), to = grant.find(" TO ");
    ASSERT_TRUE(on != std::string::npos && to != std::string::npos && on < to);
    EXPECT_NO_THROW(Prepare(connection, "SELECT 1 FROM " + grant.substr(on + 4, to - on - 4)));
  }
}

}  // namespace

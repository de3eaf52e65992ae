#include "host/ServiceRights.h"

#include <algorithm>
#include <cctype>

#include "host/WaiterAccount.h"

using platform::db::Connection;
using platform::db::DbError;
using platform::db::Query;

namespace {

constexpr const char* kCreateUser = "CREATE USER";
constexpr const char* kConnectionAdmin = "CONNECTION ADMIN";
constexpr const char* kGrantOption = "GRANT OPTION";
constexpr const char* kAll = "ALL";

// The server's answers for a right the account does not have.
bool IsRefusal(const DbError& aError) {
  switch (aError.serverErrno()) {
    case 1044:  // ER_DBACCESS_DENIED_ERROR
    case 1142:  // ER_TABLEACCESS_DENIED_ERROR
    case 1143:  // ER_COLUMNACCESS_DENIED_ERROR
    case 1227:  // ER_SPECIFIC_ACCESS_DENIED_ERROR
      return true;
    default:
      return false;
  }
}

std::string Upper(std::string aText) {
  for (char& c : aText) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return aText;
}

std::string Lower(std::string aText) {
  for (char& c : aText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return aText;
}

std::string Trim(const std::string& aText) {
  const auto first = aText.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return aText.substr(first, aText.find_last_not_of(' ') - first + 1);
}

// A name as SHOW GRANTS writes it: `quoted` (a doubled backtick inside), * or a bare word.
bool ReadName(const std::string& aText, std::size_t& aAt, std::string& aName) {
  aName.clear();
  if (aAt >= aText.size()) return false;
  if (aText[aAt] == '*') {
    aName = "*";
    ++aAt;
    return true;
  }
  if (aText[aAt] == '`') {
    for (++aAt; aAt < aText.size(); ++aAt) {
      if (aText[aAt] != '`') {
        aName += aText[aAt];
      } else if (aAt + 1 < aText.size() && aText[aAt + 1] == '`') {
        aName += '`';
        ++aAt;
      } else {
        ++aAt;
        return true;
      }
    }
    return false;
  }
  while (aAt < aText.size() && aText[aAt] != '.' && aText[aAt] != ' ') aName += aText[aAt++];
  return !aName.empty();
}

// A grant's database name against the database, as the server matches it: % any run, _ any one
// character, a backslash takes the next one as it stands.
bool NameMatches(const std::string& aPattern, std::size_t aP, const std::string& aName,
                 std::size_t aN) {
  while (aP < aPattern.size()) {
    const char p = aPattern[aP];
    if (p == '%') {
      for (std::size_t n = aN; n <= aName.size(); ++n) {
        if (NameMatches(aPattern, aP + 1, aName, n)) return true;
      }
      return false;
    }
    if (aN >= aName.size()) return false;
    if (p == '\\' && aP + 1 < aPattern.size()) {
      if (aPattern[aP + 1] != aName[aN]) return false;
      aP += 2;
    } else {
      if (p != '_' && p != aName[aN]) return false;
      ++aP;
    }
    ++aN;
  }
  return aN == aName.size();
}

bool Has(const TGrantLine& aGrant, const std::string& aPrivilege) {
  return std::find(aGrant.fPrivileges.begin(), aGrant.fPrivileges.end(), aPrivilege) !=
             aGrant.fPrivileges.end() ||
         std::find(aGrant.fPrivileges.begin(), aGrant.fPrivileges.end(), kAll) !=
             aGrant.fPrivileges.end();
}

bool Covers(const TGrantLine& aGrant, const TServiceRight& aRight, const std::string& aDatabase,
            bool aIgnoreCase) {
  const auto sameDatabase = [&](const std::string& aName) {
    return aIgnoreCase ? NameMatches(Lower(aGrant.fDatabase), 0, Lower(aName), 0)
                       : NameMatches(aGrant.fDatabase, 0, aName, 0);
  };
  switch (aGrant.fLevel) {
    case TGrantLine::TLevel::Server:
      break;
    case TGrantLine::TLevel::Database:
      if (aRight.fScope == TRightScope::Server) return false;
      if (!sameDatabase(aRight.fScope == TRightScope::UserTable ? "mysql" : aDatabase)) {
        return false;
      }
      break;
    case TGrantLine::TLevel::Table:
      if (aRight.fScope != TRightScope::UserTable || Lower(aGrant.fDatabase) != "mysql" ||
          Lower(aGrant.fTable) != "user") {
        return false;
      }
      break;
    case TGrantLine::TLevel::Other:
      return false;
  }
  if (aRight.fPrivilege == kGrantOption) return aGrant.fGrantOption;
  return Has(aGrant, aRight.fPrivilege);
}

std::string Quoted(const std::string& aText) {
  std::string out = "'";
  for (char c : aText) {
    if (c == '\'') out += '\'';
    if (c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string Join(const std::vector<std::string>& aItems, const char* aSeparator) {
  std::string out;
  for (const std::string& item : aItems) out += (out.empty() ? "" : aSeparator) + item;
  return out;
}

std::string Object(TRightScope aScope, const std::string& aDatabase) {
  switch (aScope) {
    case TRightScope::Server:
      return "*.*";
    case TRightScope::UserTable:
      return "mysql.user";
    case TRightScope::Database:
      break;
  }
  return TWaiterAccount::QuoteIdentifier(aDatabase) + ".*";
}

}  // namespace

const std::vector<TServiceRight>& ServiceRights() {
  static const std::vector<TServiceRight> rights = [] {
    std::vector<TServiceRight> list = {
        {TRightScope::Server, kCreateUser, "to drop and create waiterUser", ""},
        {TRightScope::Server, kConnectionAdmin, "to set max_connections",
         "SET GLOBAL max_connections = @@GLOBAL.max_connections"},
        {TRightScope::UserTable, "SELECT", "to find waiterUser at every host",
         "SELECT 1 FROM mysql.user LIMIT 0"},
    };
    for (const std::string& privilege : TWaiterAccount::GrantedPrivileges()) {
      list.push_back({TRightScope::Database, privilege,
                      privilege == "SELECT"
                          ? "to grant it to waiterUser and for the service's reads"
                          : "to grant it to waiterUser and for the service's "
                            "writes",
                      ""});
    }
    list.push_back({TRightScope::Database, "ALTER", "to add d_order.waiter_guid", ""});
    list.push_back({TRightScope::Database, kGrantOption, "to grant waiterUser its rights", ""});
    return list;
  }();
  return rights;
}

bool ParseGrantLine(const std::string& aLine, TGrantLine& aGrant) {
  aGrant = {};
  if (aLine.rfind("GRANT ", 0) != 0) return false;
  // The privileges run up to " ON " outside parentheses (column lists) and backticks.
  std::size_t at = 6;
  int depth = 0;
  bool quoted = false;
  std::string current;
  std::vector<std::string> privileges;
  for (;; ++at) {
    if (at >= aLine.size()) return false;
    const char c = aLine[at];
    if (quoted) {
      quoted = c != '`';
    } else if (c == '`') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (depth == 0 && aLine.compare(at, 4, " TO ") == 0) {
      return false;  // a role granted to the account
    } else if (depth == 0 && aLine.compare(at, 4, " ON ") == 0) {
      privileges.push_back(current);
      break;
    } else if (depth == 0 && c == ',') {
      privileges.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  for (const std::string& p : privileges) {
    std::string name = Upper(Trim(p));
    if (name.find('(') != std::string::npos) continue;  // on columns only
    std::replace(name.begin(), name.end(), '_', ' ');
    if (name == "ALL PRIVILEGES") name = kAll;
    aGrant.fPrivileges.push_back(name);
  }
  at += 4;
  for (const char* kind : {"FUNCTION ", "PROCEDURE ", "PACKAGE ", "PROXY "}) {
    if (aLine.compare(at, std::char_traits<char>::length(kind), kind) == 0) return false;
  }
  std::string first, second;
  if (!ReadName(aLine, at, first) || at >= aLine.size() || aLine[at] != '.') return false;
  ++at;
  if (!ReadName(aLine, at, second)) return false;
  if (first == "*" && second == "*") {
    aGrant.fLevel = TGrantLine::TLevel::Server;
  } else if (second == "*") {
    aGrant.fLevel = TGrantLine::TLevel::Database;
    aGrant.fDatabase = first;
  } else {
    aGrant.fLevel = TGrantLine::TLevel::Table;
    aGrant.fDatabase = first;
    aGrant.fTable = second;
  }
  // "... TO `user`@`host` [IDENTIFIED BY PASSWORD '*...'] WITH GRANT OPTION": after the object
  // only that clause can hold these words.
  aGrant.fGrantOption = aLine.find(kGrantOption, at) != std::string::npos;
  return true;
}

bool GrantsHold(const std::vector<TGrantLine>& aGrants, const TServiceRight& aRight,
                const std::string& aDatabase, bool aNamesIgnoreCase) {
  return std::any_of(aGrants.begin(), aGrants.end(), [&](const TGrantLine& aGrant) {
    return Covers(aGrant, aRight, aDatabase, aNamesIgnoreCase);
  });
}

TRightsProof ProveServiceRights(Connection& aConnection, const std::string& aDatabase) {
  TRightsProof proof;
  Query query(aConnection);
  query.setSql(
      "SELECT CURRENT_USER() AS who, VERSION() AS version, @@lower_case_table_names AS lctn");
  query.execute();
  const std::string who = query.field("who").asString();
  const std::size_t at = who.rfind('@');
  proof.fGrantee = Quoted(who.substr(0, at)) + "@" +
                   Quoted(at == std::string::npos ? std::string() : who.substr(at + 1));
  proof.fMySql = query.field("version").asString().find("MariaDB") == std::string::npos;
  const bool ignoreCase = query.field("lctn").asInteger() != 0;

  std::vector<TGrantLine> grants;
  query.setSql("SHOW GRANTS");
  query.execute();
  for (; !query.eof(); query.next()) {
    TGrantLine grant;
    if (ParseGrantLine(query.field(0).asString(), grant)) grants.push_back(std::move(grant));
  }
  for (const TServiceRight& right : ServiceRights()) {
    bool held = false;
    if (right.fDryRun.empty()) {
      held = GrantsHold(grants, right, aDatabase, ignoreCase);
    } else {
      try {
        query.setSql(right.fDryRun);
        query.execute();
        held = true;
      } catch (const DbError& e) {
        if (!IsRefusal(e)) throw;
      }
    }
    if (!held) proof.fMissing.push_back(right);
  }
  return proof;
}

std::vector<std::string> GrantStatementsFor(const std::vector<TServiceRight>& aRights,
                                            const std::string& aDatabase,
                                            const std::string& aGrantee, bool aMySql) {
  std::vector<std::string> statements;
  for (TRightScope scope : {TRightScope::Server, TRightScope::UserTable, TRightScope::Database}) {
    std::vector<std::string> privileges;
    bool grantOption = false;
    for (const TServiceRight& right : aRights) {
      if (right.fScope != scope) continue;
      if (right.fPrivilege == kGrantOption) {
        grantOption = true;
      } else {
        privileges.push_back(aMySql && right.fPrivilege == kConnectionAdmin
                                 ? "SYSTEM_VARIABLES_ADMIN"
                                 : right.fPrivilege);
      }
    }
    if (privileges.empty() && !grantOption) continue;
    if (privileges.empty()) privileges.push_back("USAGE");
    statements.push_back("GRANT " + Join(privileges, ", ") + " ON " + Object(scope, aDatabase) +
                         " TO " + aGrantee + (grantOption ? " WITH GRANT OPTION;" : ";"));
  }
  return statements;
}

std::string RightNames(const std::vector<TServiceRight>& aRights, const std::string& aDatabase) {
  std::vector<std::string> names;
  for (const TServiceRight& right : aRights) {
    names.push_back(right.fPrivilege + " (" + Object(right.fScope, aDatabase) + ")");
  }
  return Join(names, ", ");
}

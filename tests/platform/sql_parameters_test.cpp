// The named parameters of statement texts: where each one is, and which parameter it is.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/SqlParameters.h"

namespace {

using platform::db::scanSqlParameters;

TEST(SqlParametersTest, FindsEachParameterWhereItStandsAndOnlyThere) {
  struct Case {
    const char* sql;
    std::vector<std::string> names;
    // Each occurrence: the text it spans and the parameter it is.
    std::vector<std::pair<std::string, std::size_t>> occurrences;
  };
  const Case cases[] = {
      {"select :a, :b, :A from t where x = :b",
       {"a", "b"},
       {{":a", 0}, {":b", 1}, {":A", 0}, {":b", 1}}},
      {"select :p_1x9+1", {"p_1x9"}, {{":p_1x9", 0}}},
      {"select :", {}, {}},
      {"select cast(x as int)::int, @v := 1", {}, {}},
      {"select 12:30", {"30"}, {{":30", 0}}},  // unquoted, a time is a parameter
      {"select 'it''s :no', \"dq \\\" :no\", `bq\\` , :yes", {"yes"}, {{":yes", 0}}},
      {"select 'unterminated :no", {}, {}},
      {"select 1 -- :no\n, :yes # :no\n, /* :no */ :last",
       {"yes", "last"},
       {{":yes", 0}, {":last", 1}}},
      {"select 1 --:yes", {"yes"}, {{":yes", 0}}},  // no blank after the dashes: no comment
      {"select 1 --\t:no", {}, {}},
      {"select 1 /* unterminated :no", {}, {}},
      {"select 'Счёт: ', :id", {"id"}, {{":id", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string sql = c.sql;
    const auto scanned = scanSqlParameters(sql);
    EXPECT_EQ(scanned.names, c.names);
    std::vector<std::pair<std::string, std::size_t>> found;
    for (const auto& o : scanned.occurrences) {
      found.emplace_back(sql.substr(o.begin, o.end - o.begin), o.param);
    }
    EXPECT_EQ(found, c.occurrences);
  }
}

}  // namespace

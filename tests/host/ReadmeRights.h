#pragma once
// The rights the README lists for the service's database account: the statements of its block
// between "<!-- rights -->" and "<!-- /rights -->", written there for the account
// 'trivodesk'@'%' and the database `pos`, here given to another account and database. Needs
// TRIVODESK_SOURCE_DIR.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hosttest {

inline constexpr const char* kReadmeAccount = "'trivodesk'@'%'";
inline constexpr const char* kReadmeDatabase = "pos";

inline std::vector<std::string> ReadmeRights(const std::string& aAccount = kReadmeAccount,
                                             const std::string& aDatabase = kReadmeDatabase) {
  std::ifstream readme(TRIVODESK_SOURCE_DIR "/README.md");
  std::vector<std::string> statements;
  bool inside = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "<!-- rights -->") {
      inside = true;
    } else if (line == "<!-- /rights -->") {
      break;
    } else if (inside) {
      const auto first = line.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      line = line.substr(first);
      for (const auto& [from, to] :
           {std::pair<std::string, std::string>{kReadmeAccount, aAccount},
            {std::string("`") + kReadmeDatabase + "`", "`" + aDatabase + "`"}}) {
        for (auto at = line.find(from); at != std::string::npos;
             at = line.find(from, at + to.size())) {
          line.replace(at, from.size(), to);
        }
      }
      statements.push_back(line);
    }
  }
  return statements;
}

}  // namespace hosttest

/*
 * Logs in to the database server with the host's account, looks for the tables the service needs
 * and, on request, for missing rights, and last tries the phones' login. Each problem becomes a
 * finding with a text and a remedy, and later steps add to the same list, so one run can report
 * several. CheckDatabaseServer drives the steps in that order and ends early when the first login
 * fails with a DbError. ConnectFinding and AuthPluginFinding sort login errors by cause, since the
 * cause decides which remedy the admin is given.
 */
#include "host/ServerCheck.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>

#include "host/ServiceRights.h"
#include "host/WaiterAccount.h"

using platform::db::Connection;
using platform::db::ConnectionParams;
using platform::db::DbError;
using platform::db::Query;

// The names must stay in lower case: CheckTables looks them up among lower-cased stored names, so
// an entry with a capital letter would be reported as missing on every server. Their order here is
// also the order in which a finding lists them.
const std::vector<std::string> kPosTables = {
    "c_base",
    "s_automated_point",
    "s_items",
    "t_menu_items",
    "s_stop_list",
    "s_note",
    "s_config",
    "s_location",
    "s_objects",
    "t_object_design_link",
    "d_order",
    "t_order",
    "d_changes",
    "s_employee",
    "s_clients",
    "s_discount",
    "t_discount_clients",
    "t_discount_ap",
    "t_discount_time",
    "t_discount_items",
    "t_workplace",
    "r_print_order",
    "t_waiter_devices",
    "t_employee_workplace",
    "d_stop_list",
};

namespace {

// The client's and the server's codes for an account whose authentication plugin the session
// cannot use; the client library also reports a plugin it cannot load as "access denied" with
// the plugin in the text.
constexpr unsigned kAuthPluginCannotLoad = 2059;  // CR_AUTH_PLUGIN_CANNOT_LOAD
constexpr unsigned kAuthPluginError = 2061;       // CR_AUTH_PLUGIN_ERR
constexpr unsigned kNotSupportedAuthMode = 1251;  // ER_NOT_SUPPORTED_AUTH_MODE
constexpr unsigned kPluginIsNotLoaded = 1524;     // ER_PLUGIN_IS_NOT_LOADED
constexpr unsigned kTlsError = 2026;              // CR_SSL_CONNECTION_ERROR

// The error codes decide first; the text is searched only when a plugin failure arrives under some
// other code.
bool IsAuthPluginError(const DbError& aError) {
  const unsigned code = aError.serverErrno();
  if (code == kAuthPluginCannotLoad || code == kAuthPluginError || code == kNotSupportedAuthMode ||
      code == kPluginIsNotLoaded) {
    return true;
  }
  const std::string text = aError.what();
  // The first letter is left out so that "Plugin" and "plugin" both match. The word alone is not
  // enough: the text must also say that loading failed, or an ordinary refusal that mentions a
  // plugin would get the wrong remedy.
  return text.find("lugin") != std::string::npos &&
         (text.find("could not be loaded") != std::string::npos ||
          text.find("cannot be loaded") != std::string::npos);
}

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, and bytes above 127 are negative where char is signed.
std::string Lower(std::string aText) {
  for (char& c : aText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return aText;
}

std::string Join(const std::vector<std::string>& aNames) {
  std::string out;
  for (const std::string& n : aNames) out += (out.empty() ? "" : ", ") + n;
  return out;
}

std::string Server(const ConnectionParams& p) { return p.host + ":" + std::to_string(p.port); }

// aPhones picks the remedy. The phones' account is made anew at each start, so altering it by hand
// would not last and the server's default has to change; the host's account can be altered
// directly.
TServerFinding AuthPluginFinding(const ConnectionParams& p, const DbError& e, bool aPhones) {
  TServerFinding f{TServerProblem::AuthPlugin,
                   "Учётная запись " + p.user + " не может войти на сервер БД " + Server(p) +
                       ": её способ проверки пароля (плагин аутентификации) клиент не "
                       "поддерживает (" +
                       e.what() + ").",
                   {}};
  if (aPhones) {
    f.fAction =
        "Учётная запись телефонов создаётся заново при каждом запуске со способом проверки "
        "пароля, который сервер даёт по умолчанию: задайте в настройках сервера БД "
        "mysql_native_password как способ по умолчанию (MySQL 8: "
        "default_authentication_plugin=mysql_native_password) и перезапустите сервер и кассу.";
  } else {
    f.fAction = "Задайте этой учётной записи mysql_native_password: ALTER USER '" + p.user +
                "'@'<хост>' IDENTIFIED WITH mysql_native_password BY '<пароль>'; для "
                "caching_sha2_password (MySQL 8) достаточно также зашифрованного соединения "
                "(DbTls=required с DbTlsCa).";
  }
  return f;
}

// The order of the tests matters, from the most specific cause to the least: an authentication
// plugin, then a CA file that cannot be used, then any other TLS failure. Whatever is left, a
// wrong password or database name included, is reported as Unreachable, which is why that remedy
// lists so many things to look at.
TServerFinding ConnectFinding(const ConnectionParams& p, const DbError& e) {
  if (IsAuthPluginError(e)) return AuthPluginFinding(p, e, false);
  if (p.tls != platform::db::TlsMode::Off && e.serverErrno() == kTlsError && !p.tlsCa.empty()) {
    if (const std::string problem = platform::db::tlsCaFileProblem(p.tlsCa); !problem.empty()) {
      return {TServerProblem::Tls,
              "Зашифрованное соединение с сервером БД " + Server(p) + " не установлено: " + problem,
              "Укажите в DbTlsCa (TRIVODESK_DB_TLS_CA) файл сертификата центра, выдавшего "
              "сертификат сервера БД, в формате PEM, который учётная запись службы может "
              "прочитать."};
    }
  }
  // Reached when no CA file is named or no problem was found in it, so the client's own error text
  // has to explain the failure.
  if (p.tls != platform::db::TlsMode::Off && e.serverErrno() == kTlsError) {
    return {TServerProblem::Tls,
            "Зашифрованное соединение с сервером БД " + Server(p) + " не установлено: " + e.what(),
            "Включите TLS на сервере БД (ssl_cert, ssl_key) и укажите центр сертификации, "
            "выдавший его сертификат, в DbTlsCa; либо задайте DbTls=preferred или off."};
  }
  return {TServerProblem::Unreachable,
          "Не удалось подключиться к серверу БД " + Server(p) + " как " + p.user + ": " + e.what(),
          "Проверьте адрес и порт сервера БД, имя базы, имя и пароль учётной записи и что "
          "сервер запущен и принимает подключения по сети."};
}

// Step 2: the tables of the database, by their stored names.
void CheckTables(Connection& aConnection, const std::string& aDatabase,
                 std::vector<TServerFinding>& aFindings) {
  Query q(aConnection);
  q.setSql("SELECT @@lower_case_table_names AS lctn");
  q.execute();
  // At 0 the server tells D_ORDER and d_order apart; at its other values a table stored as D_ORDER
  // still answers to d_order, so the spelling is no problem there.
  const bool comparesByCase = q.field("lctn").asInteger() == 0;
  // The tables are those of the schema this connection has selected; aDatabase serves the texts of
  // the findings alone.
  q.setSql(
      "SELECT table_name AS name FROM information_schema.tables WHERE table_schema = DATABASE()");
  q.execute();
  // A server that compares by case can hold D_Order and d_order side by side. Both fall under the
  // key d_order, so each key keeps a list.
  std::map<std::string, std::vector<std::string>> stored;  // lower case -> names as stored
  const std::size_t name = q.fieldIndex("name");
  for (q.first(); !q.eof(); q.next()) {
    const std::string n = q.field(name).asString();
    stored[Lower(n)].push_back(n);
  }
  std::vector<std::string> missing, wrongCase, wrongCaseTables, renames;
  for (const std::string& table : kPosTables) {
    auto it = stored.find(table);
    if (it == stored.end()) {
      // A table is either missing or wrongly spelled, not both. The spelling is wrong only if none
      // of the stored names is the lower-case one: with D_ORDER and d_order both present, nothing
      // is reported.
      missing.push_back(table);
    } else if (comparesByCase &&
               std::find(it->second.begin(), it->second.end(), table) == it->second.end()) {
      // Of several wrong spellings only the first one listed is used, because two tables cannot be
      // renamed to the same name. The finding's text shows the stored names, while its table list
      // carries the lower-case ones.
      wrongCase.push_back(it->second.front());
      wrongCaseTables.push_back(table);
      // The stored name comes from the database and is quoted; the target comes from kPosTables,
      // whose entries are plain identifiers that need no quotes.
      renames.push_back(TWaiterAccount::QuoteIdentifier(it->second.front()) + " TO " + table);
    }
  }
  if (!wrongCase.empty()) {
    // One statement, so that the admin can paste it as it stands.
    aFindings.push_back(
        {TServerProblem::TableNameCase,
         "Сервер БД сравнивает имена таблиц с учётом регистра (lower_case_table_names=0), а "
         "таблицы базы " +
             aDatabase + " записаны не в нижнем регистре: " + Join(wrongCase) +
             "; запросы к ним не выполнятся.",
         "Перенесите базу на сервер с lower_case_table_names=1 или переименуйте таблицы в нижний "
         "регистр одной командой: RENAME TABLE " +
             Join(renames) + ";",
         wrongCaseTables});
  }
  if (!missing.empty()) {
    aFindings.push_back(
        {TServerProblem::MissingTables,
         "В базе данных " + aDatabase + " нет таблиц POS: " + Join(missing) + ".",
         "Проверьте, что в параметрах кассы указана база данных POS; если база та, обновите "
         "POS или восстановите эти таблицы из резервной копии.",
         missing});
  }
}

// Step 3: the rights the start-up's statements need.
void CheckRights(Connection& aConnection, const ConnectionParams& p,
                 std::vector<TServerFinding>& aFindings) {
  // A failure while the rights are being proved becomes a Rights finding here. If it reached the
  // caller's handler, the text there would blame the reading of information_schema instead.
  try {
    const TRightsProof proof = ProveServiceRights(aConnection, p.database);
    if (proof.fMissing.empty()) return;
    std::string grants;
    for (const std::string& g :
         GrantStatementsFor(proof.fMissing, p.database, proof.fGrantee, proof.fMySql)) {
      grants += (grants.empty() ? "" : " ") + g;
    }
    aFindings.push_back({TServerProblem::Rights,
                         "Учётной записи " + proof.fGrantee +
                             " не хватает прав, которые нужны при запуске службы: " +
                             RightNames(proof.fMissing, p.database) + ".",
                         "Выполните от имени администратора сервера БД: " + grants});
  } catch (const std::exception& e) {
    aFindings.push_back({TServerProblem::Rights,
                         "Права учётной записи " + p.user + " не проверены: " + e.what(),
                         "Проверьте, что сервер БД отвечает на SHOW GRANTS."});
  }
}

}  // namespace

std::vector<TServerFinding> CheckDatabaseServer(const ConnectionParams& aHostAccount,
                                                const std::string& aWaiterPassword,
                                                TServerCheckRights aRights) {
  std::vector<TServerFinding> findings;
  // This outer handler takes what the inner ones let through, such as an error from open() that is
  // not a DbError. It does not return, so the phones' login is still tried afterwards.
  try {
    Connection host(aHostAccount);
    try {
      host.open();
    } catch (const DbError& e) {
      findings.push_back(ConnectFinding(aHostAccount, e));
      // Tables and rights cannot be read without this login, and the phones' login goes to the
      // same server, so the run ends with this one finding.
      return findings;
    }
    // The table check has its own handler so that a failed query there does not keep the rights
    // check from running.
    try {
      CheckTables(host, aHostAccount.database, findings);
    } catch (const std::exception& e) {
      findings.push_back(
          {TServerProblem::Unreachable,
           "Проверка сервера БД " + Server(aHostAccount) + " не выполнена: " + e.what(),
           "Проверьте права учётной записи " + aHostAccount.user +
               " на чтение information_schema."});
    }
    if (aRights == TServerCheckRights::Check) CheckRights(host, aHostAccount, findings);
  } catch (const std::exception& e) {
    findings.push_back(
        {TServerProblem::Unreachable,
         "Проверка сервера БД " + Server(aHostAccount) + " не выполнена: " + e.what(),
         "Проверьте права учётной записи " + aHostAccount.user + " на чтение information_schema."});
  }
  if (!aWaiterPassword.empty()) {
    if (auto finding = CheckWaiterLogin(aHostAccount, aWaiterPassword)) {
      findings.push_back(std::move(*finding));
    }
  }
  return findings;
}

std::optional<TServerFinding> CheckWaiterLogin(const ConnectionParams& aHostAccount,
                                               const std::string& aWaiterPassword) {
  // Host, port, database and TLS settings stay those of the host's account; only the user and
  // password change, so the trial differs from the host's login by the account alone.
  ConnectionParams phones = aHostAccount;
  phones.user = TWaiterAccount::kUser;
  phones.password = aWaiterPassword;
  try {
    Connection waiter(phones);
    waiter.openAsProbe();
  } catch (const DbError& e) {
    // Other database errors, such as a wrong password or an account that does not exist, fall
    // through to nullopt. An empty result therefore means that no plugin problem was seen, not
    // that the phones can log in.
    if (IsAuthPluginError(e)) return AuthPluginFinding(phones, e, true);
  } catch (const std::exception&) {
    // Nothing the phones would meet: the host's own login has been checked above.
  }
  return std::nullopt;
}

std::string FormatFinding(const TServerFinding& aFinding) {
  return aFinding.fText + " Что сделать: " + aFinding.fAction;
}

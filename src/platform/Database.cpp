#include "platform/Database.h"

#include <errmsg.h>
#include <mysql.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/IdleSocket.h"

namespace platform::db {

// ---------------------------------------------------------------------------------------------
// Errors

DbError::DbError(const std::string& message, unsigned serverErrno, std::string sqlState,
                 std::string statement)
    : std::runtime_error(message),
      errno_(serverErrno),
      sqlState_(std::move(sqlState)),
      statement_(std::move(statement)) {}

ParamNotFound::ParamNotFound(const std::string& name)
    : DbError("Parameter " + name + " not found") {}

LastOutcome& reachability() {
  // Never destroyed: connections of service threads report to it until the process ends.
  static auto* record = new LastOutcome();
  return *record;
}

bool DbError::sessionLost() const {
  return errno_ == CR_SERVER_GONE_ERROR || errno_ == CR_SERVER_LOST;
}

bool isPlainRead(std::string_view sql) {
  // Words that make a SELECT write, lock or draw a value (INTO, FOR UPDATE, LOCK IN SHARE MODE,
  // GET_LOCK(), NEXT VALUE FOR, NEXTVAL(), ...), matched as whole words without regard to case;
  // an "@" anywhere may read or set a user variable.
  static constexpr std::string_view kWriters[] = {
      "into",    "update",  "lock",     "get_lock", "release_lock", "release_all_locks",
      "nextval", "setval",  "lastval",  "next",     "sql_calc_found_rows"};
  auto isWordChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
  };
  bool first = true;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '@') return false;
    if (!isWordChar(c)) {
      if (first && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '(') return false;
      ++i;
      continue;
    }
    const std::size_t begin = i;
    while (i < sql.size() && isWordChar(sql[i])) ++i;
    const std::string_view word = sql.substr(begin, i - begin);
    if (first) {
      if (!sameNameNoCase(word, "select")) return false;
      first = false;
      continue;
    }
    for (std::string_view writer : kWriters) {
      if (sameNameNoCase(word, writer)) return false;
    }
  }
  return !first;
}

namespace {

// The client library's own error numbers (CR_MIN_ERROR to CR_MAX_ERROR, 2000 to 2999), as
// against the server's.
bool isClientError(unsigned aNumber) { return aNumber >= CR_MIN_ERROR && aNumber <= CR_MAX_ERROR; }

void initLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Escaping without a session, for expandedSql() before the first connect (same rules as the
// client library's under the server's default sql_mode).
std::string escapeOffline(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\x1a':
        out += "\\Z";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The client library asks for TLS once any TLS option is set ("enforce" only means: try), and
// refuses a plain or unverified session before authenticating only when the server's certificate
// is to be verified.
void applyTls(MYSQL* m, const ConnectionParams& p) {
  if (p.tls == TlsMode::Off) return;
  my_bool on = 1;
  mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
  if (!p.tlsCa.empty()) mysql_optionsv(m, MYSQL_OPT_SSL_CA, p.tlsCa.c_str());
  if (p.tls == TlsMode::Required) mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
}

constexpr const char* kTlsCaAction =
    "Укажите в DbTlsCa файл сертификата центра, выдавшего сертификат сервера БД, в формате PEM, "
    "который учётная запись службы может прочитать.";

std::string tlsRefusedText(const std::string& libraryText, const ConnectionParams& p) {
  std::string text = "Сервер БД " + p.host + ":" + std::to_string(p.port) +
                     " не дал зашифрованного соединения, а DbTls=required его требует (" +
                     libraryText + "). ";
  if (libraryText.find("does not support") != std::string::npos) {
    return text +
           "Включите TLS на сервере БД (ssl_cert, ssl_key) или задайте DbTls=preferred либо off.";
  }
  return text + (p.tlsCa.empty()
                     ? "Укажите в DbTlsCa файл центра сертификации, выдавшего сертификат сервера."
                     : "Проверьте, что сертификат сервера выдан центром из DbTlsCa (" + p.tlsCa +
                           ") на имя или адрес " + p.host + ".");
}

}  // namespace

std::string tlsCaFileProblem(const std::string& path) {
  const std::string what = "Файл центра сертификации DbTlsCa (" + path + ") ";
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return what + "— это папка, а не файл.";
  std::ifstream file(path, std::ios::binary);
  if (!file) return what + "не читается: " + std::strerror(errno) + ".";
  std::string text(64 * 1024, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return what + "не содержит сертификата PEM (-----BEGIN CERTIFICATE-----).";
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Connection

struct Connection::Native {
  MYSQL* mysql = nullptr;
  // kSessionInit has not run on this session yet: it goes out with the session's first statement.
  bool initPending = false;
  // The session comes from an earlier use and has not answered a statement in this one.
  bool kept = false;
  // Something ran that could leave state behind for the next use.
  bool dirty = false;
  ~Native() {
    if (mysql) mysql_close(mysql);
  }
};

Connection::Connection() : native_(std::make_unique<Native>()) {}

Connection::Connection(ConnectionParams params)
    : params_(std::move(params)), native_(std::make_unique<Native>()) {}

Connection::~Connection() { close(); }

void Connection::configure(ConnectionParams params) {
  close();
  params_ = std::move(params);
}

void Connection::open() { openSession(true); }

void Connection::openAsProbe() { openSession(false); }

void Connection::openSession(bool record) {
  if (native_->mysql) return;
  // An empty host would make the client library fall back to the local server's socket as the
  // operating-system user: a connection that was never configured must fail instead.
  if (params_.host.empty()) throw DbError("no database server is configured for this connection");
  initLibraryOnce();
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw DbError("out of memory while creating a database session");
  unsigned connectTimeout = 5, ioTimeout = params_.ioTimeout;
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
  applyTls(m, params_);
  const char* db = params_.database.empty() ? nullptr : params_.database.c_str();
  if (!mysql_real_connect(m, params_.host.c_str(), params_.user.c_str(), params_.password.c_str(),
                          db, params_.port, nullptr, 0)) {
    const unsigned code = mysql_errno(m);
    std::string message = mysql_error(m);
    const std::string caProblem =
        params_.tls != TlsMode::Off && !params_.tlsCa.empty() && code == CR_SSL_CONNECTION_ERROR
            ? tlsCaFileProblem(params_.tlsCa)
            : std::string();
    if (!caProblem.empty()) {
      message = caProblem + " " + kTlsCaAction;
    } else if (params_.tls == TlsMode::Required && code == CR_SSL_CONNECTION_ERROR) {
      message = tlsRefusedText(message, params_);
    }
    DbError error(message, code, mysql_sqlstate(m));
    mysql_close(m);
    if (record) reachability().failed(error.what());
    throw error;
  }
  native_->mysql = m;
  native_->initPending = true;
  native_->kept = false;
  native_->dirty = false;
  if (record) reachability().succeeded();
}

void Connection::close() {
  if (native_ && native_->mysql) {
    mysql_close(native_->mysql);
    native_->mysql = nullptr;
    native_->kept = false;
    native_->dirty = false;
  }
}

bool Connection::connected() const { return native_->mysql != nullptr; }

namespace {

// Whether the server has ended an idle session: it shut the socket down (a KILL, its wait_timeout,
// a restart), or, on a plain session, sent something that nothing asked for (its farewell). A
// TLS session may hold the server's post-handshake records unread, so data waiting there alone
// says nothing; the first statement's error path decides then.
bool endedWhileIdle(MYSQL* m, bool tls) {
  const my_socket socket = mysql_get_socket(m);
  if (socket == MARIADB_INVALID_SOCKET) return true;
  switch (net::sockets::lookAtIdle(static_cast<std::intptr_t>(socket))) {
    case net::sockets::IdleState::Ended:
      return true;
    case net::sockets::IdleState::DataWaiting:
      return !tls;
    case net::sockets::IdleState::Quiet:
    case net::sockets::IdleState::Unknown:
      return false;
  }
  return false;
}

}  // namespace

void Connection::beginUse() {
  Native& n = *native_;
  n.kept = false;
  if (!n.mysql) return;
  if (endedWhileIdle(n.mysql, mysql_get_ssl_cipher(n.mysql) != nullptr)) {
    close();
    return;
  }
  n.kept = true;
}

void Connection::giveBack() {
  Native& n = *native_;
  n.kept = false;
  if (!n.mysql) return;
  if (mysql_get_socket(n.mysql) == MARIADB_INVALID_SOCKET) {
    close();  // the client has lost its server
    return;
  }
  unsigned int status = 0;
  mariadb_get_infov(n.mysql, MARIADB_CONNECTION_SERVER_STATUS, &status);
  if (n.dirty || (status & SERVER_STATUS_IN_TRANS) != 0 || mysql_more_results(n.mysql)) reset();
}

void Connection::reset() {
  Native& n = *native_;
  if (!n.mysql) return;
  if (mysql_reset_connection(n.mysql) != 0) {
    close();
    return;
  }
  // The session is back at the server's defaults: the sql_mode statement goes out once more.
  n.initPending = true;
  n.dirty = false;
  n.kept = false;
}

std::uint64_t Connection::lastInsertId() const {
  return native_->mysql ? mysql_insert_id(native_->mysql) : 0;
}

std::string Connection::escape(std::string_view text) const {
  if (!native_->mysql) return escapeOffline(text);
  std::string out(text.size() * 2 + 1, '\0');
  unsigned long n = mysql_real_escape_string(native_->mysql, out.data(), text.data(),
                                             static_cast<unsigned long>(text.size()));
  out.resize(n);
  return out;
}

std::string Connection::tlsCipher() const {
  const char* cipher = native_->mysql ? mysql_get_ssl_cipher(native_->mysql) : nullptr;
  return cipher ? cipher : "";
}

std::string Connection::serverVersion() const {
  return native_->mysql ? mysql_get_server_info(native_->mysql) : "";
}

// ---------------------------------------------------------------------------------------------
// Field

bool Field::isNull() const { return data_ == nullptr; }

std::string_view Field::raw() const {
  return data_ ? std::string_view(data_, size_) : std::string_view();
}

const std::string& Field::name() const { return *name_; }

namespace {

double parseServerFloat(std::string_view text) {
  double value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end) {
    throw DbError("'" + std::string(text) + "' is not a valid floating point value");
  }
  return value;
}

bool parseInteger(std::string_view text, std::int64_t& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

std::int64_t Field::asInteger() const {
  if (!data_) return 0;
  switch (type_) {
    case Type::Integer:
    case Type::Text: {
      std::int64_t v = 0;
      if (!parseInteger(raw(), v)) {
        throw DbError("'" + text() + "' is not a valid integer value");
      }
      return v;
    }
    case Type::Fractional: {
      // Halves go to the even neighbour (the default rounding mode).
      return static_cast<std::int64_t>(std::nearbyint(parseServerFloat(raw())));
    }
    default:
      throw DbError("'" + text() + "' is not a valid integer value");
  }
}

double Field::asFloat() const {
  if (!data_) return 0;
  if (type_ == Type::Integer || type_ == Type::Fractional || type_ == Type::Text) {
    return parseServerFloat(raw());
  }
  throw DbError("'" + text() + "' is not a valid floating point value");
}

platform::DateTime Field::asDateTime() const {
  if (!data_) return {};
  try {
    return Regional::parseCanonicalDateTime(raw());
  } catch (const ConvertError& e) {
    throw DbError(e.what());
  }
}

std::string Field::asString() const {
  if (!data_) return {};
  const Regional& regional = Regional::current();
  switch (type_) {
    case Type::Integer:
    case Type::Text:
      return text();
    case Type::Fractional:
      if (std::optional<std::string> text = regional.formatPlainDecimal(raw())) {
        return std::move(*text);
      }
      return regional.formatFloat(parseServerFloat(raw()));
    case Type::DateTime:
      return regional.formatDateTime(asDateTime());
    case Type::Date:
      return regional.formatDate(asDateTime());
    case Type::Time:
      return regional.formatTime(asDateTime());
  }
  return text();
}

// ---------------------------------------------------------------------------------------------
// Query

Query::Query(Connection& connection) : connection_(&connection) {}

Query::~Query() = default;

void Query::setSql(std::string sql) {
  close();
  sql_ = std::move(sql);
  SqlParameters scanned = scanSqlParameters(sql_);
  params_ = std::move(scanned.names);
  occurrences_ = std::move(scanned.occurrences);
  values_.assign(params_.size(), ParamValue{});
}

std::vector<std::string> Query::paramNames() const { return params_; }

std::optional<std::size_t> Query::findParamExact(std::string_view name) const {
  for (std::size_t k = 0; k < params_.size(); ++k) {
    if (params_[k] == name) return k;
  }
  return std::nullopt;
}

std::size_t Query::paramIndex(std::string_view name) const {
  for (std::size_t k = 0; k < params_.size(); ++k) {
    if (sameNameNoCase(params_[k], name)) return k;
  }
  throw ParamNotFound(std::string(name));
}

void Query::bind(std::size_t index, ParamValue value) { values_.at(index) = std::move(value); }

void Query::bindText(std::string_view name, std::string value) {
  ParamValue v;
  v.kind = ParamValue::Kind::Text;
  v.text = std::move(value);
  bind(paramIndex(name), std::move(v));
}

void Query::bindInteger(std::string_view name, std::int64_t value) {
  ParamValue v;
  v.kind = ParamValue::Kind::Integer;
  v.integer = value;
  bind(paramIndex(name), std::move(v));
}

void Query::bindFloat(std::string_view name, double value) {
  ParamValue v;
  v.kind = ParamValue::Kind::Float;
  v.floating = value;
  bind(paramIndex(name), std::move(v));
}

void Query::bindDateTime(std::string_view name, const platform::DateTime& value) {
  ParamValue v;
  v.kind = ParamValue::Kind::DateTime;
  v.dateTime = value;
  bind(paramIndex(name), std::move(v));
}

void Query::bindNull(std::string_view name) { bind(paramIndex(name), ParamValue{}); }

std::string Query::expandedSql() const {
  if (occurrences_.empty()) return sql_;
  std::string out;
  out.reserve(sql_.size() + 16 * occurrences_.size());
  std::size_t pos = 0;
  for (const SqlParameters::Occurrence& o : occurrences_) {
    out.append(sql_, pos, o.begin - pos);
    const ParamValue& v = values_[o.param];
    switch (v.kind) {
      case ParamValue::Kind::Null:
        out += "NULL";
        break;
      case ParamValue::Kind::Text:
        out += '\'';
        out += connection_->escape(v.text);
        out += '\'';
        break;
      case ParamValue::Kind::Integer:
        out += std::to_string(v.integer);
        break;
      case ParamValue::Kind::Float:
        if (!std::isfinite(v.floating)) {
          throw DbError("a parameter holds a value that is not a finite number", 0, {}, sql_);
        }
        out += Regional::canonicalFloat(v.floating);
        break;
      case ParamValue::Kind::DateTime:
        out += '\'';
        out += Regional::canonicalDateTime(v.dateTime);
        out += '\'';
        break;
    }
    pos = o.end;
  }
  out.append(sql_, pos, std::string::npos);
  return out;
}

struct Query::Result {
  MYSQL_RES* value;
};

void Query::ResultDeleter::operator()(Result* r) const {
  if (r->value) mysql_free_result(r->value);
  delete r;
}

void Query::close() {
  columns_.clear();
  cells_.clear();
  lengths_.clear();
  rowCount_ = 0;
  result_.reset();
  cursor_ = 0;
  affected_ = 0;
  hasResult_ = false;
}

namespace {

Field::Type columnType(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
      return Field::Type::Integer;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return Field::Type::Fractional;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return Field::Type::DateTime;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return Field::Type::Date;
    case MYSQL_TYPE_TIME:
      return Field::Type::Time;
    default:
      return Field::Type::Text;
  }
}

}  // namespace

void Query::execute() {
  close();
  Connection::Native& native = *connection_->native();
  const bool kept = native.kept && native.mysql != nullptr;
  native.kept = false;
  try {
    run();
  } catch (const DbError& e) {
    // A kept session that the server ended: the statement goes once more, on a new session, only
    // when it never reached the server or running it twice changes nothing.
    if (!kept || !e.sessionLost() ||
        (e.serverErrno() != CR_SERVER_GONE_ERROR && !isPlainRead(sql_))) {
      throw;
    }
    connection_->close();
    run();
  }
}

void Query::run() {
  connection_->open();
  MYSQL* m = connection_->native()->mysql;
  const std::string text = expandedSql();
  auto fail = [&]() {
    // The client's own errors say that the server went away or cannot be reached; their texts
    // name no statement. A server's error is about the statement, not reachability.
    const unsigned number = mysql_errno(m);
    if (isClientError(number)) {
      reachability().failed(mysql_error(m));
      connection_->native()->dirty = true;
    }
    throw DbError(mysql_error(m), number, mysql_sqlstate(m), sql_);
  };
  if (connection_->native()->initPending) {
    // The session's first statement: kSessionInit goes out right before it, without waiting for
    // its answer, and the server answers both in order; it costs the session no round trip.
    connection_->native()->initPending = false;
    if (mysql_send_query(m, kSessionInit, static_cast<unsigned long>(std::strlen(kSessionInit))) !=
            0 ||
        mysql_send_query(m, text.data(), static_cast<unsigned long>(text.size())) != 0) {
      fail();
    }
    if (mysql_read_query_result(m) != 0) {
      // The statement's own answer is still on its way: the session cannot be used on.
      DbError error(mysql_error(m), mysql_errno(m), mysql_sqlstate(m), kSessionInit);
      if (isClientError(error.serverErrno())) {
        reachability().failed(error.what());
      }
      connection_->close();
      throw error;
    }
    if (mysql_read_query_result(m) != 0) fail();
  } else if (mysql_real_query(m, text.data(), static_cast<unsigned long>(text.size())) != 0) {
    fail();
  }
  reachability().succeeded();
  if (!isPlainRead(sql_)) connection_->native()->dirty = true;
  MYSQL_RES* stored = mysql_store_result(m);
  // Some statement errors (a scalar subquery with more than one row) only show here.
  if (!stored) {
    if (mysql_field_count(m) != 0 || mysql_errno(m) != 0) fail();
    affected_ = static_cast<std::size_t>(mysql_affected_rows(m));
    return;
  }
  result_.reset(new Result{stored});
  const unsigned nfields = mysql_num_fields(stored);
  MYSQL_FIELD* fields = mysql_fetch_fields(stored);
  columns_.reserve(nfields);
  for (unsigned f = 0; f < nfields; ++f) {
    columns_.push_back(Column{std::string(fields[f].name, fields[f].name_length),
                              columnType(fields[f].type), static_cast<int>(fields[f].decimals)});
  }
  // The cells stay in the stored result; only their addresses and lengths are kept, row by row
  // (the library reuses its lengths array for each row).
  const auto rows = static_cast<std::size_t>(mysql_num_rows(stored));
  cells_.reserve(rows * nfields);
  lengths_.reserve(rows * nfields);
  while (MYSQL_ROW row = mysql_fetch_row(stored)) {
    unsigned long* lengths = mysql_fetch_lengths(stored);
    cells_.insert(cells_.end(), row, row + nfields);
    lengths_.insert(lengths_.end(), lengths, lengths + nfields);
    ++rowCount_;
  }
  if (mysql_errno(m) != 0) fail();
  affected_ = rowCount_;
  hasResult_ = true;
  cursor_ = 0;
}

bool Query::hasField(std::string_view name) const {
  for (const Column& c : columns_) {
    if (sameNameNoCase(c.name, name)) return true;
  }
  return false;
}

Field Query::field(std::size_t index) const {
  if (index >= columns_.size()) {
    throw DbError("Field index " + std::to_string(index) + " out of range", 0, {}, sql_);
  }
  if (cursor_ >= rowCount_) {
    throw DbError("Cannot read field " + columns_[index].name + ": no current record", 0, {}, sql_);
  }
  const std::size_t at = cursor_ * columns_.size() + index;
  const Column& c = columns_[index];
  return Field(cells_[at], lengths_[at], &c.name, c.type, c.decimals);
}

std::size_t Query::fieldIndex(std::string_view name) const {
  for (std::size_t k = 0; k < columns_.size(); ++k) {
    if (sameNameNoCase(columns_[k].name, name)) return k;
  }
  throw DbError("Field '" + std::string(name) + "' not found", 0, {}, sql_);
}

Field Query::field(std::string_view name) const { return field(fieldIndex(name)); }

}  // namespace platform::db

#include "platform/Database.h"

#include <errmsg.h>
#include <mysql.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/IdleSocket.h"
#include "platform/Mutex.h"

namespace platform::db {

// ---------------------------------------------------------------------------------------------
// Errors

DbError::DbError(const std::string& message, unsigned serverErrno, std::string sqlState,
                 std::string statement)
    : std::runtime_error(message),
      errno_(serverErrno),
      sqlState_(std::move(sqlState)),
      statement_(std::move(statement)) {}

// The errno stays 0, so sessionLost() is false for this error.
ParamNotFound::ParamNotFound(const std::string& name)
    : DbError("Parameter " + name + " not found") {}

// The language guards the first initialisation of the static, so threads may make the first call
// at the same time.
LastOutcome& reachability() {
  // Never destroyed: connections of service threads report to it until the process ends.
  static auto* record = new LastOutcome();
  return *record;
}

// Narrower than what reachability() counts as a failure: a connect that never got through, for
// example, is recorded there but is not a lost session.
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

// mysql_library_init() is not thread-safe, and mysql_init() would call it by itself; call_once
// makes threads that open their first connections together wait for one finished initialisation.
void initLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Escaping without a session, for expandedSql() before the first connect (same rules as the
// client library's under the server's default sql_mode).
std::string escapeOffline(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  // Working byte by byte is fine for UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above and match none of the cases. The text it's comes out as it\'s.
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
  // With Off no TLS option is touched, so a configured CA file has no effect.
  if (p.tls == TlsMode::Off) return;
  my_bool on = 1;
  mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
  if (!p.tlsCa.empty()) mysql_optionsv(m, MYSQL_OPT_SSL_CA, p.tlsCa.c_str());
  if (p.tls == TlsMode::Required) mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
}

constexpr const char* kTlsCaAction =
    "Укажите в DbTlsCa файл сертификата центра, выдавшего сертификат сервера БД, в формате PEM, "
    "который учётная запись службы может прочитать.";

// open() calls this for a single error code, so only the library's wording can tell a server
// without TLS from a certificate that failed the check. The first gets advice about the server's
// settings, the second about the CA file, depending on whether one was given.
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
// Host lists

std::string DbNode::name() const {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

namespace {

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

unsigned parseNodePort(std::string_view entry, std::string_view digits) {
  unsigned port = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || port < 1 ||
      port > 65535) {
    throw DbError("Недопустимый порт в списке серверов БД: " + std::string(entry));
  }
  return port;
}

}  // namespace

std::vector<DbNode> parseHostList(const std::string& aHosts, unsigned aDefaultPort) {
  std::vector<DbNode> nodes;
  std::string_view rest = aHosts;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = trimBlanks(rest.substr(0, comma));
    if (!entry.empty()) {
      DbNode node{std::string(entry), aDefaultPort};
      if (entry.front() == '[') {
        // [IPv6] or [IPv6]:port
        const std::size_t close = entry.find(']');
        if (close == std::string_view::npos) {
          throw DbError("Недопустимый адрес в списке серверов БД: " + std::string(entry));
        }
        node.host = std::string(entry.substr(1, close - 1));
        const std::string_view after = entry.substr(close + 1);
        if (!after.empty()) {
          if (after.front() != ':') {
            throw DbError("Недопустимый адрес в списке серверов БД: " + std::string(entry));
          }
          node.port = parseNodePort(entry, after.substr(1));
        }
      } else if (const std::size_t colon = entry.find(':');
                 colon != std::string_view::npos &&
                 entry.find(':', colon + 1) == std::string_view::npos) {
        // host:port; an IPv6 address without brackets has more than one colon and no port
        node.host = std::string(trimBlanks(entry.substr(0, colon)));
        node.port = parseNodePort(entry, trimBlanks(entry.substr(colon + 1)));
      }
      nodes.push_back(std::move(node));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return nodes;
}

namespace {

// What the process knows of each node of its host lists: when it last failed, and whether it runs
// Galera (learnt on the first session to it, forgotten when it fails: a restarted server may be
// another).
class NodeBook {
 public:
  using Clock = std::chrono::steady_clock;

  bool resting(const std::string& node) {
    platform::MutexLock lock(mutex_);
    auto it = records_.find(node);
    return it != records_.end() && it->second.failed &&
           Clock::now() - it->second.failedAt < std::chrono::seconds(kNodeRestSeconds);
  }
  void failed(const std::string& node) {
    platform::MutexLock lock(mutex_);
    Record& r = records_[node];
    r.failed = true;
    r.failedAt = Clock::now();
    r.galera = -1;
  }
  void answered(const std::string& node) {
    platform::MutexLock lock(mutex_);
    records_[node].failed = false;
  }
  int galera(const std::string& node) {  // -1 not known, 0 no, 1 yes
    platform::MutexLock lock(mutex_);
    auto it = records_.find(node);
    return it == records_.end() ? -1 : it->second.galera;
  }
  void setGalera(const std::string& node, bool on) {
    platform::MutexLock lock(mutex_);
    records_[node].galera = on ? 1 : 0;
  }

 private:
  struct Record {
    bool failed = false;
    Clock::time_point failedAt{};
    int galera = -1;
  };
  platform::Mutex mutex_;
  std::map<std::string, Record> records_ GUARDED_BY(mutex_);
};

NodeBook& nodeBook() {
  // Never destroyed: connections of service threads use it until the process ends.
  static auto* book = new NodeBook();
  return *book;
}

}  // namespace

DbNode currentNode(const std::string& aHosts, unsigned aDefaultPort) {
  std::vector<DbNode> nodes = parseHostList(aHosts, aDefaultPort);
  if (nodes.empty()) throw DbError("no database server is configured for this connection");
  for (const DbNode& node : nodes) {
    if (!nodeBook().resting(node.name())) return node;
  }
  return nodes.front();
}

namespace {

// The server's answer to a statement on a Galera node that is not ready for it (outside the
// primary component, or still joining): the statement did not run.
constexpr unsigned kNodeNotReady = 1047;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Connection

struct Connection::Native {
  MYSQL* mysql = nullptr;
  // The session's node, when the host parameter is a list (else listed is false).
  bool listed = false;
  DbNode node;
  std::size_t nodeIndex = 0;
  std::vector<DbNode> nodes;
  bool galera = false;
  // The node failed under this session: it is closed at the end of its use.
  bool discard = false;
  std::chrono::steady_clock::time_point openedAt{};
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

// native_ is allocated from the start, so connected() and the other readers can dereference it
// before any open().
Connection::Connection() : native_(std::make_unique<Native>()) {}

Connection::Connection(ConnectionParams params)
    : params_(std::move(params)), native_(std::make_unique<Native>()) {}

Connection::~Connection() { close(); }

// Closing first makes the next open() connect with the new parameters; otherwise it would return
// at once on the old session.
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
  std::vector<DbNode> nodes;
  try {
    nodes = parseHostList(params_.host, params_.port);
  } catch (const DbError& e) {
    if (record) reachability().failed(e.what());
    throw;
  }
  if (nodes.empty()) throw DbError("no database server is configured for this connection");
  if (nodes.size() == 1) {
    // One server, connected as named (a plain host with the port parameter, as always).
    const bool plain = nodes[0].port == params_.port && nodes[0].host == params_.host;
    connectNode(plain ? DbNode{params_.host, params_.port} : nodes[0], record);
    if (record) reachability().succeeded();
    return;
  }
  NodeBook& book = nodeBook();
  // The list's order, the nodes that failed lately last.
  std::vector<std::size_t> order;
  std::vector<std::size_t> resting;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    (book.resting(nodes[i].name()) ? resting : order).push_back(i);
  }
  order.insert(order.end(), resting.begin(), resting.end());
  std::string errors;
  unsigned lastErrno = 0;
  std::string lastState;
  for (std::size_t i : order) {
    const std::string name = nodes[i].name();
    try {
      connectNode(nodes[i], false);
    } catch (const DbError& e) {
      book.failed(name);
      if (!errors.empty()) errors += "; ";
      errors += name + ": " + e.what();
      lastErrno = e.serverErrno();
      lastState = e.sqlState();
      continue;
    }
    book.answered(name);
    Native& n = *native_;
    n.listed = true;
    n.node = nodes[i];
    n.nodeIndex = i;
    n.openedAt = std::chrono::steady_clock::now();
    int galera = book.galera(name);
    if (galera < 0) {
      // Once per node: SHOW answers on a server without Galera too, with no row.
      galera = 0;
      constexpr std::string_view kAsk = "SHOW VARIABLES LIKE 'wsrep_on'";
      if (mysql_real_query(n.mysql, kAsk.data(), static_cast<unsigned long>(kAsk.size())) == 0) {
        if (MYSQL_RES* res = mysql_store_result(n.mysql)) {
          MYSQL_ROW row = mysql_fetch_row(res);
          galera = row && row[1] && sameNameNoCase(row[1], "ON") ? 1 : 0;
          mysql_free_result(res);
          book.setGalera(name, galera == 1);
        }
      }
    }
    n.galera = galera == 1;
    n.nodes = std::move(nodes);
    if (record) reachability().succeeded();
    return;
  }
  DbError error(errors, lastErrno, lastState);
  if (record) reachability().failed(error.what());
  throw error;
}

void Connection::connectNode(const DbNode& node, bool record) {
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw DbError("out of memory while creating a database session");
  unsigned connectTimeout = 5, ioTimeout = params_.ioTimeout;
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
  mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
  applyTls(m, params_);
  const char* db = params_.database.empty() ? nullptr : params_.database.c_str();
  if (!mysql_real_connect(m, node.host.c_str(), params_.user.c_str(), params_.password.c_str(), db,
                          node.port, nullptr, 0)) {
    const unsigned code = mysql_errno(m);
    std::string message = mysql_error(m);
    const std::string caProblem =
        params_.tls != TlsMode::Off && !params_.tlsCa.empty() && code == CR_SSL_CONNECTION_ERROR
            ? tlsCaFileProblem(params_.tlsCa)
            : std::string();
    if (!caProblem.empty()) {
      message = caProblem + " " + kTlsCaAction;
    } else if (params_.tls == TlsMode::Required && code == CR_SSL_CONNECTION_ERROR) {
      ConnectionParams shown = params_;
      shown.host = node.host;
      shown.port = node.port;
      message = tlsRefusedText(message, shown);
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
  native_->listed = false;
  native_->galera = false;
  native_->nodes.clear();
}

void Connection::nodeFailed() {
  if (native_->listed) nodeBook().failed(native_->node.name());
  // Never closed here: a statement after this one in the same use (a transaction's next) must
  // fail rather than open a session of its own; the use's end closes it.
  native_->discard = true;
}

std::string Connection::nodeName() const {
  if (!native_->mysql) return {};
  return native_->listed ? native_->node.name() : DbNode{params_.host, params_.port}.name();
}

bool Connection::onGaleraNode() const { return native_->mysql && native_->galera; }

void Connection::close() {
  if (native_ && native_->mysql) {
    mysql_close(native_->mysql);
    native_->mysql = nullptr;
    native_->kept = false;
    native_->dirty = false;
    native_->listed = false;
    native_->galera = false;
    native_->discard = false;
  }
}

bool Connection::connected() const { return native_->mysql != nullptr; }

namespace {

// The connector's "no socket" in its socket type, which is unsigned on Windows.
constexpr my_socket kNoSocket = static_cast<my_socket>(MARIADB_INVALID_SOCKET);

// Whether the server has ended an idle session: it shut the socket down (a KILL, its wait_timeout,
// a restart), or, on a plain session, sent something that nothing asked for (its farewell). A
// TLS session may hold the server's post-handshake records unread, so data waiting there alone
// says nothing; the first statement's error path decides then.
bool endedWhileIdle(MYSQL* m, bool tls) {
  const my_socket socket = mysql_get_socket(m);
  if (socket == kNoSocket) return true;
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
  if (n.discard || mysql_get_socket(n.mysql) == kNoSocket) {
    close();  // the client has lost its server, or the node failed
    return;
  }
  if (n.listed && n.nodeIndex > 0 &&
      std::chrono::steady_clock::now() - n.openedAt >= std::chrono::seconds(kNodeRestSeconds)) {
    // A session on a later node of the list goes once an earlier node may be back: the next use
    // opens on the first that answers.
    NodeBook& book = nodeBook();
    for (std::size_t i = 0; i < n.nodeIndex; ++i) {
      if (!book.resting(n.nodes[i].name())) {
        close();
        return;
      }
    }
  }
  unsigned int status = 0;
  mariadb_get_infov(n.mysql, MARIADB_CONNECTION_SERVER_STATUS, &status);
  if (n.dirty || (status & SERVER_STATUS_IN_TRANS) != 0 || mysql_more_results(n.mysql)) reset();
}

void Connection::reset() {
  Native& n = *native_;
  if (!n.mysql) return;
  if (n.discard || mysql_reset_connection(n.mysql) != 0) {
    close();
    return;
  }
  // The session is back at the server's defaults: the sql_mode statement goes out once more.
  n.initPending = true;
  n.dirty = false;
  n.kept = false;
}

// Belongs to the latest statement of the session, so read it before another query runs on the same
// connection. The session's init statement goes out ahead of the first statement and does not
// disturb it.
std::uint64_t Connection::lastInsertId() const {
  return native_->mysql ? mysql_insert_id(native_->mysql) : 0;
}

std::string Connection::escape(std::string_view text) const {
  if (!native_->mysql) return escapeOffline(text);
  // The worst case is every byte escaped plus the closing NUL the library writes: three quotes
  // need 7 bytes, of which 6 remain after the resize.
  std::string out(text.size() * 2 + 1, '\0');
  unsigned long n = mysql_real_escape_string(native_->mysql, out.data(), text.data(),
                                             static_cast<unsigned long>(text.size()));
  out.resize(n);
  return out;
}

// The library returns null for a plain session, which must not reach the std::string constructor.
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

// NULL and an empty string both give an empty view; only isNull() tells them apart.
std::string_view Field::raw() const {
  return data_ ? std::string_view(data_, size_) : std::string_view();
}

// The name is stored in the query's column list, so the reference is valid no longer than the
// result.
const std::string& Field::name() const { return *name_; }

namespace {

// from_chars ignores the locale and accepts no leading plus, hence the skip. The whole text must
// be used up: "1.5" passes, while "1,5", "1.5 " and an empty text throw.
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

// Blanks around the number and one plus are allowed, so " +42 " gives 42; "42.0", "4 2" and values
// outside 64 signed bits give false. Use out only after true, since "42.0" has already written 42
// to it.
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
    // A DECIMAL column lands here even without decimals. For example, 2.5 gives 2, 3.5 gives 4 and
    // 2.6 gives 3.
    case Type::Fractional: {
      // Halves go to the even neighbour (the default rounding mode).
      return static_cast<std::int64_t>(std::nearbyint(parseServerFloat(raw())));
    }
    // Date and time columns have no integer form here.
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

// The column type is not checked, only the text, so a text column holding a canonical date-time
// can be read too. ConvertError is turned into DbError to match the other accessors.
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
      // The server's own digits are tried first; only when that gives nothing does the number pass
      // through a double. The local text hides the member function of the same name within this
      // if.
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

std::string_view Field::madeText(char* aRoom, std::string& aMade) const {
  if (type_ == Type::Fractional && size_ < kTextRoom) {
    const std::size_t length = Regional::current().writePlainDecimal(raw(), aRoom);
    if (length != 0) return std::string_view(aRoom, length);
  }
  aMade = asString();
  return aMade;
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

// Only the first spelling is stored: after ":id ... :ID" the name "ID" is not found here, though
// paramIndex() finds it.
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

// Replaces the whole value, kind included. A bad index throws std::out_of_range, not DbError.
void Query::bind(std::size_t index, ParamValue value) { values_.at(index) = std::move(value); }

// The text is kept as given; quoting and escaping wait until expandedSql(). An unknown name throws
// before any binding changes.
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

// NaN and infinity are accepted here and rejected only when the statement is expanded.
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

// Wraps the library's pointer so that the header need not name a client library type.
struct Query::Result {
  MYSQL_RES* value;
};

void Query::ResultDeleter::operator()(Result* r) const {
  if (r->value) mysql_free_result(r->value);
  delete r;
}

void Query::close() {
  columns_.clear();
  rows_.clear();
  lengths_.clear();
  rowCount_ = 0;
  result_.reset();
  cursor_ = 0;
  affected_ = 0;
  hasResult_ = false;
}

namespace {

// Fractional goes by type, not by scale, so SUM() over an integer column, which the server returns
// as DECIMAL, counts as Fractional. Types not listed, such as strings and blobs, are Text, and
// asInteger() and asFloat() can still parse those.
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
  // The first statement of its use: nothing of this use is lost when it goes to another session.
  const bool first = kept || native.mysql == nullptr;
  native.kept = false;
  try {
    run();
  } catch (const DbError& e) {
    if (native.listed && (e.serverErrno() == kNodeNotReady || e.sessionLost())) {
      // The node is down or not ready: the next session opens on another node.
      connection_->nodeFailed();
      if (first && e.serverErrno() == kNodeNotReady) {
        // Nothing of this use ran: the statement goes to a session on another node.
        connection_->close();
        run();
        return;
      }
    }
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
    const char* init = connection_->native()->galera ? kSessionInitGalera : kSessionInit;
    if (mysql_send_query(m, init, static_cast<unsigned long>(std::strlen(init))) != 0 ||
        mysql_send_query(m, text.data(), static_cast<unsigned long>(text.size())) != 0) {
      fail();
    }
    if (mysql_read_query_result(m) != 0) {
      // The statement's own answer is still on its way: the session cannot be used on.
      DbError error(mysql_error(m), mysql_errno(m), mysql_sqlstate(m), init);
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
  // The cells and each row's array of their addresses stay in the stored result until it is
  // freed; only the rows' arrays and the cells' lengths are kept (the library reuses its lengths
  // array for each row). No cell reaches 4 GB: the server sends at most 1 GB in one packet.
  const auto rows = static_cast<std::size_t>(mysql_num_rows(stored));
  rows_.reserve(rows);
  lengths_.reserve(rows * nfields);
  while (MYSQL_ROW row = mysql_fetch_row(stored)) {
    const unsigned long* lengths = mysql_fetch_lengths(stored);
    rows_.push_back(row);
    for (unsigned f = 0; f < nfields; ++f) {
      lengths_.push_back(static_cast<std::uint32_t>(lengths[f]));
    }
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
  return currentField(index);
}

// The first match wins: for "SELECT a.id, b.id" the name id gives column 0, and the second can be
// reached only by position.
std::size_t Query::fieldIndex(std::string_view name) const {
  for (std::size_t k = 0; k < columns_.size(); ++k) {
    if (sameNameNoCase(columns_[k].name, name)) return k;
  }
  throw DbError("Field '" + std::string(name) + "' not found", 0, {}, sql_);
}

// The name is resolved first, so an unknown column is reported as such even when the cursor is
// past the end.
Field Query::field(std::string_view name) const { return field(fieldIndex(name)); }

}  // namespace platform::db

#pragma once
// The database client: connections and queries with named parameters over MariaDB Connector/C.
//
// Ownership and threads: a Connection and every Query on it belong to one thread at a time; the
// caller (the connection ring) guarantees that no two threads use one connection at once. Nothing
// here locks. The client library's own headers are included only in Database.cpp.
//
// What goes to the server is always canonical: parameters are pasted into the statement text as
// literals made by the connection's own escaping (text in quotes, numbers with ".", date-times as
// 'YYYY-MM-DD HH:MM:SS'), so a value can never change what the statement does. The regional forms
// (Regional.h) belong only to values read out as text.
//
// Errors are DbError exceptions carrying the server's message, errno and SQL state, and the
// statement text when there is one.
//
// Kept sessions. A connection's session may serve many operations (the connection ring keeps
// them). Its owner marks each new use with beginUse(), which first drops a session that the server
// has ended while it sat idle (wait_timeout, a restart, a KILL: the server closed the socket, which
// the client sees without a round trip), and gives it back with giveBack(), which leaves nothing
// that could carry over into the next use: a session that ran anything but a plain read, or is
// inside a transaction, or has results pending, is reset (mysql_reset_connection: no transaction,
// no user variables, no temporary tables, the server's session defaults), and a session whose
// client has lost its server is closed. A reset session gets kSessionInit again with its next
// statement.
//
// The first statement of a use on a kept session that fails because the session is gone is sent
// once more on a new session only when it cannot have run (the client could not write it) or when
// running it twice changes nothing (a plain read); any other statement's error goes to the caller.
// open() is the one place where a session is opened or reopened.
//
// Every session runs kSessionInit before its first statement: the statements are written for a
// server that lets a grouped query name columns it does not group by, so ONLY_FULL_GROUP_BY is
// taken out of the session's sql_mode and the rest of the server's mode, strict modes included, is
// kept. It is sent right before the session's first statement, without waiting for its answer,
// and the server answers the two in order, so that it costs a session no round trip of its own.
//
// Host lists. ConnectionParams::host may name one server or a comma-separated list of nodes of
// one cluster, each "host" or "host:port" (a node without a port takes params().port; an IPv6
// address with a port is written in brackets). One server is connected exactly as named. With a
// list, open() tries the nodes in the list's order and takes the first that answers, passing over
// a node that failed within the last kNodeRestSeconds unless every node did (then all are tried
// in order); the process keeps that record per node for all its connections. A node fails when it
// refuses or does not answer a connect, when a session on it is lost, or when it answers that it
// is not ready (a Galera node outside the primary component or still joining: error 1047, a
// statement that did not run; one that was the first of its use is sent once more on the next
// node). A session kept on a later node than the list's first is closed when it is given back,
// once it is kNodeRestSeconds old and an earlier node has not failed within that time, so that a
// returning node is used again. With a list, a session learns once per node and process whether
// the node runs Galera (wsrep_on) and, on one that does, its kSessionInit also sets
// wsrep_sync_wait's read bit: a read waits until the node has applied what the cluster committed
// before it, so a phone that saved through one node reads its save through any other.
//
// reachability() records, for the whole process, whether the database server was reached: every
// session opened and every statement that reached the server is a success; a connect that failed
// and a statement that lost its server are failures with the client's text (which names the
// server, never a password or a statement). A status reader takes it without waiting for any
// connection.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Outcome.h"
#include "platform/Regional.h"
#include "platform/SqlParameters.h"

namespace platform::db {

class DbError : public std::runtime_error {
 public:
  DbError(const std::string& message, unsigned serverErrno = 0, std::string sqlState = {},
          std::string statement = {});
  unsigned serverErrno() const { return errno_; }
  // The client found its session ended: the server has gone away or the connection was lost.
  bool sessionLost() const;
  const std::string& sqlState() const { return sqlState_; }
  const std::string& statement() const { return statement_; }

 private:
  unsigned errno_;
  std::string sqlState_;
  std::string statement_;
};

// Whether running the statement twice leaves the database and the session as running it once: a
// SELECT that reads no user variable, writes nothing (INTO), takes no lock and draws no sequence
// value. Judged on the text, erring towards "no".
bool isPlainRead(std::string_view sql);

// A named parameter that the statement does not have (case-insensitive lookup).
class ParamNotFound : public DbError {
 public:
  explicit ParamNotFound(const std::string& name);
};

// The process's record of reaching the database server (see above).
LastOutcome& reachability();

// The statement every session runs first (see above).
inline constexpr const char* kSessionInit =
    "SET SESSION sql_mode = REPLACE(@@SESSION.sql_mode, 'ONLY_FULL_GROUP_BY', '')";

// kSessionInit on a session to a Galera node (see Host lists).
inline constexpr const char* kSessionInitGalera =
    "SET SESSION sql_mode = REPLACE(@@SESSION.sql_mode, 'ONLY_FULL_GROUP_BY', ''), "
    "wsrep_sync_wait = @@GLOBAL.wsrep_sync_wait | 1";

// One node of a host list.
struct DbNode {
  std::string host;
  unsigned port = 3306;
  std::string name() const;  // "host:port", an IPv6 host in brackets
  bool operator==(const DbNode&) const = default;
};

// The nodes of a host parameter (see Host lists), blanks around each entry dropped, empty entries
// skipped; a node without a port takes aDefaultPort. A port that is not a number from 1 to 65535 is
// a DbError that quotes the entry.
std::vector<DbNode> parseHostList(const std::string& aHosts, unsigned aDefaultPort);

// The node of a host list that a session opened now would try first: the first that has not
// failed lately, else the list's first. aHosts must name at least one node (else DbError).
DbNode currentNode(const std::string& aHosts, unsigned aDefaultPort);

// How long a node that failed is passed over (see Host lists).
inline constexpr int kNodeRestSeconds = 10;

// Encryption of the session (the password and every statement):
//   Off        plain TCP, as the POS itself connects;
//   Preferred  TLS when the server offers it, else plain; with a CA file the server's certificate
//              chain must lead to it;
//   Required   TLS or no session: a server without TLS, or whose certificate (chain and host name)
//              does not verify against the CA file (the system's authorities without one), is
//              refused before the password is sent.
enum class TlsMode { Off, Preferred, Required };

struct ConnectionParams {
  std::string host;
  std::string database;
  std::string user;
  std::string password;  // never logged, never part of an error text
  unsigned port = 3306;
  TlsMode tls = TlsMode::Off;
  std::string tlsCa;  // the certificate authority file (PEM); empty: none given
  // How long one read or write of the session may wait for the server, in seconds: a statement
  // on a stalled server fails after about this long instead of holding its caller.
  unsigned ioTimeout = 30;

  bool operator==(const ConnectionParams&) const = default;
};

// Why a certificate authority file cannot verify a server: it cannot be read, or it holds no PEM
// certificate. The text names the file and the reason; "" when the file looks usable.
std::string tlsCaFileProblem(const std::string& path);

// One database session per open(). Not thread-safe (see above).
class Connection {
 public:
  Connection();
  explicit Connection(ConnectionParams params);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void configure(ConnectionParams params);  // closes an open session first
  const ConnectionParams& params() const { return params_; }

  // Connects when not connected (utf8mb4, TLS as params().tls; kSessionInit goes with the first
  // statement); throws DbError.
  // A refused TLS session under TlsMode::Required is a DbError whose text says so and what to do;
  // so is a TLS session that fails because the tlsCa file cannot be read or holds no certificate.
  void open();
  // As open(), for a login whose refusal says nothing about the database (the phones' account
  // tried from this workstation, which WaiterAccountHost may keep out): its outcome is left out of
  // reachability().
  void openAsProbe();
  void close();  // ends the session; no-op when closed
  bool connected() const;

  // Starts a use of the session kept from an earlier one (see above); never throws.
  void beginUse();
  // Ends a use (see above); never throws.
  void giveBack();
  // Resets the session now (see above), closing it when that fails; never throws.
  void reset();

  std::uint64_t lastInsertId() const;               // of the current session
  std::string escape(std::string_view text) const;  // the connection's own escaping; needs open()
  std::string serverVersion() const;
  // The node of the open session ("host:port"); "" when closed.
  std::string nodeName() const;
  // Whether the open session is on a node of a host list that runs Galera (see Host lists).
  bool onGaleraNode() const;
  // The session's TLS cipher, "" for a plain session or when not connected.
  std::string tlsCipher() const;

  struct Native;  // private to the implementation
  Native* native() const { return native_.get(); }

 private:
  void openSession(bool record);
  void connectNode(const DbNode& node, bool record);
  // The session's node failed: it is passed over for a while (a host list only); closes.
  void nodeFailed();
  friend class Query;

  ConnectionParams params_;
  std::unique_ptr<Native> native_;
};

// One value of a bound parameter.
struct ParamValue {
  enum class Kind { Null, Text, Integer, Float, DateTime };
  Kind kind = Kind::Null;
  std::string text;
  std::int64_t integer = 0;
  double floating = 0;
  platform::DateTime dateTime{};
};

// A column of the current row. Valid until the query's next run or close.
class Field {
 public:
  bool isNull() const;
  // NULL in a numeric column is 0; a fractional value rounds half to even; text must hold the
  // decimal text of an integer, else DbError.
  std::int64_t asInteger() const;
  // The column's text form under the regional settings: integers as digits, fractional numbers
  // in general format with the regional decimal separator, date-times as the regional short date,
  // a blank and the long time, NULL as "".
  std::string asString() const;
  // asString()'s text, without a string of its own where none is needed: integers and texts as
  // they stand in the stored result, a plain decimal written into aRoom (kTextRoom bytes), any
  // other value made in aMade. Valid while the row, aRoom and aMade are.
  static constexpr std::size_t kTextRoom = 48;
  std::string_view textForm(char* aRoom, std::string& aMade) const {
    if (data_ == nullptr) return {};
    if (type_ == Type::Integer || type_ == Type::Text) return std::string_view(data_, size_);
    return madeText(aRoom, aMade);
  }
  double asFloat() const;                 // NULL is 0
  platform::DateTime asDateTime() const;  // NULL is the zero date-time
  std::string_view raw() const;           // the server's own text, "" for NULL
  const std::string& name() const;

  enum class Type { Integer, Fractional, DateTime, Date, Time, Text };
  Type type() const { return type_; }

 private:
  friend class Query;
  Field(const char* data, std::size_t size, const std::string* name, Type type, int decimals)
      : data_(data), size_(size), name_(name), type_(type), decimals_(decimals) {}
  std::string text() const { return std::string(data_, size_); }
  std::string_view madeText(char* aRoom, std::string& aMade) const;
  const char* data_;  // null for SQL NULL; points into the query's stored result
  std::size_t size_;
  const std::string* name_;
  Type type_;
  int decimals_;
};

// A statement with named parameters (":name"). The whole result is fetched when it runs.
class Query {
 public:
  explicit Query(Connection& connection);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Connection& connection() const { return *connection_; }

  // Sets the text and finds its parameters: quoted literals, backtick identifiers and comments
  // are skipped; a name that occurs several times is one parameter. Earlier bindings are dropped.
  void setSql(std::string sql);
  const std::string& sql() const { return sql_; }

  // Parameter names in order of first occurrence, as written.
  std::vector<std::string> paramNames() const;
  // Index of the parameter with exactly this name, or none.
  std::optional<std::size_t> findParamExact(std::string_view name) const;
  // Index of the parameter with this name without regard to case; throws ParamNotFound.
  std::size_t paramIndex(std::string_view name) const;

  void bind(std::size_t index, ParamValue value);
  // Case-insensitive by name; throw ParamNotFound.
  void bindText(std::string_view name, std::string value);
  void bindInteger(std::string_view name, std::int64_t value);
  void bindFloat(std::string_view name, double value);
  void bindDateTime(std::string_view name, const platform::DateTime& value);
  void bindNull(std::string_view name);

  // Runs the statement (opening the connection when needed) and stores the whole result, if
  // any; an unbound parameter is sent as NULL. The cursor is then on the first row. On a kept
  // session that the server ended, see "Kept sessions" above.
  void execute();
  void open() { execute(); }
  void close();  // drops the result; the text and bindings stay

  // The statement text with every parameter replaced by its literal, as sent to the server.
  std::string expandedSql() const;

  bool active() const { return hasResult_; }
  std::size_t recordCount() const { return rowCount_; }
  bool eof() const { return cursor_ >= rowCount_; }
  void first() { cursor_ = 0; }
  void next() {
    if (cursor_ < rowCount_) ++cursor_;
  }
  std::size_t affectedRows() const { return affected_; }

  std::size_t fieldCount() const { return columns_.size(); }
  bool hasField(std::string_view name) const;
  // A column of the current row by name, without regard to case; throws DbError when the result
  // has no such column or the cursor is past the end.
  Field field(std::string_view name) const;
  // The position of a result column by name, without regard to case, for reading many rows;
  // throws DbError when the result has no such column.
  std::size_t fieldIndex(std::string_view name) const;
  Field field(std::size_t index) const;
  // field(index) without its checks, for a loop over the rows up to eof() with an index that
  // fieldIndex gave.
  Field currentField(std::size_t index) const {
    const Column& c = columns_[index];
    return Field(rows_[cursor_][index], lengths_[cursor_ * columns_.size() + index], &c.name,
                 c.type, c.decimals);
  }

 private:
  void run();  // one attempt of execute()

  struct Column {
    std::string name;
    Field::Type type;
    int decimals;
  };
  // The stored result stays with the query until its next run or close; the cells point into it.
  struct Result;
  struct ResultDeleter {
    void operator()(Result* r) const;
  };

  Connection* connection_;
  std::string sql_;
  std::vector<std::string> params_;
  std::vector<ParamValue> values_;
  std::vector<SqlParameters::Occurrence> occurrences_;
  std::vector<Column> columns_;
  std::unique_ptr<Result, ResultDeleter> result_;
  std::vector<char* const*> rows_;      // each row's cell addresses, null for SQL NULL
  std::vector<std::uint32_t> lengths_;  // row-major
  std::size_t rowCount_ = 0;
  std::size_t cursor_ = 0;
  std::size_t affected_ = 0;
  bool hasResult_ = false;
};

}  // namespace platform::db

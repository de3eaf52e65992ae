#include "platform/HttpServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/HttpHead.h"
#include "platform/Mutex.h"
#include "platform/SocketOps.h"

namespace platform::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace sockets = platform::net::sockets;
using tcp = asio::ip::tcp;

// A refused or failed connection gets this long to take our answer and hang up; its remaining
// input (at most kLingerBytes) is read and dropped meanwhile, so that closing the socket does not
// reset the connection before the client has read the answer.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 8 * 1024 * 1024;
// Refusals in progress at once; beyond, a further connection is closed at once.
constexpr std::size_t kMaxPendingRefusals = 64;

// Builds the whole answer by hand. It announces "Connection: close" because both users, refuse()
// and refuseRequest(), end the connection after it.
std::string plainResponse(int status, std::string_view reason, std::string_view body) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " ";
  text.append(reason);
  text += "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n";
  text.append(body);
  return text;
}

// The answer to a request whose body does not fit into what the bodies in progress may hold.
constexpr const char* kBodyBudgetText =
    "The server is receiving too much data at once.  Please try again later";

struct OpResult {
  beast::error_code ec;
  std::size_t bytes = 0;
};

// A connection's socket as Beast's synchronous streams see it, with one deadline for every read
// and write until it is set again. A request costs its read and its write and no more system
// calls, where an event loop per operation re-arms a timer and asks its reactor for every read
// and write:
//   - where the system has timed calls (sockets::kTimedCalls, Linux) the socket stays blocking
//     and each read or write waits inside the call, bounded by the socket's receive or send
//     timeout; that timeout is set to what is left of the deadline only when it differs from it
//     by more than a little (a kept-alive connection's deadlines, each the same span from the
//     request's start, set it once). The wait for a request's first byte has no timeout at all
//     (readsUntilShutDown): a timed wait arms a timer in the system for every request, which the
//     server's sweep of the waiting connections makes unnecessary;
//   - elsewhere the socket is non-blocking: a read or write is made at once and, only when the
//     system has nothing to give or no room, the thread waits for the socket (poll) within what
//     is left of the deadline.
// The deadline passing gives beast::error::timeout and leaves the socket as it is: the connection
// can still be answered (408) or closed. Another thread ends a wait by shutting the socket down
// (sockets::shutdownBoth): the wait then sees the end of the stream.
class DeadlineSocket {
 public:
  explicit DeadlineSocket(tcp::socket& socket) : socket_(socket) {}

  // The deadline is `span` from the next read or write (the clock is read then, once, and not at
  // all when no read or write comes before the deadline is set again: a head that arrived whole
  // with its first byte is parsed without one).
  void expiresAfter(std::chrono::steady_clock::duration span) {
    span_ = span;
    fromNextCall_ = true;
    untimedReads_ = false;
  }

  // For the wait for a request's first byte: where the system has timed calls, the reads until
  // the deadline is set again wait without a limit, and so without a timer in the system, until
  // something comes or another thread shuts the socket down (the server's sweep ends a wait that
  // went on for `span`). Elsewhere the same as expiresAfter(span).
  void readsUntilShutDown(std::chrono::steady_clock::duration span) {
    expiresAfter(span);
    untimedReads_ = sockets::kTimedCalls;
  }

  // With waitFirst the socket is waited for before it is read: where the peer is known to have
  // sent nothing yet (between two requests) the read would only find nothing.
  template <class Buffers>
  std::size_t readSome(const Buffers& buffers, beast::error_code& ec, bool waitFirst) {
    if constexpr (sockets::kTimedCalls) {
      return timedRead(buffers, ec);
    } else {
      if (waitFirst && !wait(true, ec)) return 0;
      for (;;) {
        const std::size_t n = socket_.read_some(buffers, ec);
        if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
        if (!wait(true, ec)) return 0;
      }
    }
  }

  // SyncReadStream and SyncWriteStream.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    return readSome(buffers, ec, false);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    if constexpr (sockets::kTimedCalls) {
      return timedWrite(buffers, ec);
    } else {
      for (;;) {
        const std::size_t n = socket_.write_some(buffers, ec);
        if (ec != asio::error::would_block && ec != asio::error::try_again) return n;
        if (!wait(false, ec)) return 0;
      }
    }
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  sockets::Native native() const { return static_cast<sockets::Native>(socket_.native_handle()); }

  // What is left of the deadline; false with ec set when nothing is.
  bool left(std::chrono::microseconds& span, beast::error_code& ec) {
    const auto now = std::chrono::steady_clock::now();
    if (fromNextCall_) {
      deadline_ = now + span_;
      fromNextCall_ = false;
    }
    span = std::chrono::ceil<std::chrono::microseconds>(deadline_ - now);
    if (span.count() > 0) return true;
    ec = beast::error::timeout;
    return false;
  }

#if !defined(_WIN32)
  // Readies the socket's receive or send timeout for one call within the deadline; false with ec
  // set when the deadline has passed or the system refused the timeout. A timeout already set
  // that is within 1/32 of what is left (at most 50 ms) stays.
  bool arm(bool forRead, beast::error_code& ec) {
    if (forRead && untimedReads_) {
      if (receiveTimeout_.count() == 0) return true;
      if (const int error = sockets::clearReceiveTimeout(native()); error != 0) {
        ec = beast::error_code(error, beast::system_category());
        return false;
      }
      receiveTimeout_ = {};
      return true;
    }
    std::chrono::microseconds span;
    if (!left(span, ec)) return false;
    std::chrono::microseconds& set = forRead ? receiveTimeout_ : sendTimeout_;
    const std::chrono::microseconds slack =
        std::min<std::chrono::microseconds>(span / 32, std::chrono::milliseconds(50));
    if (set.count() > 0 && set <= span + slack && set >= span - slack) return true;
    const int error =
        forRead ? sockets::setReceiveTimeout(native(), span) : sockets::setSendTimeout(native(), span);
    if (error != 0) {
      set = {};
      ec = beast::error_code(error, beast::system_category());
      return false;
    }
    set = span;
    return true;
  }

  // The outcome of a timed call: its bytes, the end of the stream (a read of nothing), or its
  // error.
  static std::size_t outcome(const sockets::TimedResult& r, bool read, beast::error_code& ec) {
    if (r.error != 0) {
      ec = beast::error_code(r.error, beast::system_category());
      return 0;
    }
    ec = read && r.bytes == 0 ? beast::error_code(asio::error::eof) : beast::error_code();
    return r.bytes;
  }

  template <class Buffers>
  std::size_t timedRead(const Buffers& buffers, beast::error_code& ec) {
    asio::mutable_buffer into;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      into = asio::mutable_buffer(*it);
      if (into.size() > 0) break;
    }
    ec = {};
    if (into.size() == 0) return 0;
    for (;;) {
      if (!arm(true, ec)) return 0;
      const sockets::TimedResult r =
          sockets::receiveTimed(native(), static_cast<char*>(into.data()), into.size());
      if (!r.again) return outcome(r, true, ec);
    }
  }

  template <class Buffers>
  std::size_t timedWrite(const Buffers& buffers, beast::error_code& ec) {
    std::array<sockets::Span, 16> spans;
    std::size_t count = 0;
    for (auto it = asio::buffer_sequence_begin(buffers);
         it != asio::buffer_sequence_end(buffers) && count < spans.size(); ++it) {
      const asio::const_buffer part(*it);
      if (part.size() > 0) spans[count++] = {static_cast<const char*>(part.data()), part.size()};
    }
    ec = {};
    if (count == 0) return 0;
    for (;;) {
      if (!arm(false, ec)) return 0;
      const sockets::TimedResult r = sockets::sendTimed(native(), spans.data(), count);
      if (!r.again) return outcome(r, false, ec);
    }
  }
#endif

  // Waits for the socket within the deadline; false with ec set when it passed or the wait failed.
  bool wait(bool forRead, beast::error_code& ec) {
    std::chrono::microseconds span;
    if (!left(span, ec)) return false;
    const auto milliseconds = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
        std::chrono::ceil<std::chrono::milliseconds>(span).count(),
        std::numeric_limits<int>::max()));
    std::string error;
    const int rc = forRead ? sockets::waitReadable(native(), milliseconds)
                           : sockets::waitWritable(native(), milliseconds, error);
    if (rc < 0) {
      ec = asio::error::connection_reset;
      return false;
    }
    // Ready, timed out or interrupted: the next read or write (or the deadline) tells which.
    ec = {};
    return true;
  }

  tcp::socket& socket_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::duration span_{};
  bool fromNextCall_ = false;  // deadline_ is still to be set span_ from the next call
  bool untimedReads_ = false;  // reads wait without a limit (readsUntilShutDown)
  // The socket's receive and send timeouts as last set; 0: not set (no limit).
  std::chrono::microseconds receiveTimeout_{0};
  std::chrono::microseconds sendTimeout_{0};
};

bool isQuietEnd(const beast::error_code& ec) {
  // The ends that come from a client leaving, a deadline running out or our own closing of the
  // socket. They are ordinary, so the callers do not report them.
  return ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
         ec == beast::error::timeout || ec == asio::error::eof ||
         ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::bad_descriptor;
}

bool isParseError(const beast::error_code& ec) {
  // Beast's HTTP errors share one category object, and bad_target is just a way to reach it. The
  // test is therefore also true for end_of_stream, partial_message and the two limits, which
  // serve() has to sort out itself.
  return &ec.category() == &bhttp::make_error_code(bhttp::error::bad_target).category();
}

// The string made equal to the bytes, in the room it has when that is enough (the head of a
// kept-alive connection's next request is mostly the same length as the one before).
void assignBytes(std::string& aTo, beast::string_view aBytes) {
  if (aBytes.size() > aTo.capacity()) {
    aTo.assign(aBytes.data(), aBytes.size());
    return;
  }
  aTo.resize(aBytes.size());
  if (!aBytes.empty()) std::memcpy(aTo.data(), aBytes.data(), aBytes.size());
}

// Beast's parser writing a request straight into the connection's Request: the verb, the target
// and each header are assigned over the strings of the connection's previous request, which keep
// their room, and no list of fields is built beside them only to be copied. The body is received
// as Beast's string body receives it (reserved up front when its length is declared, appended as
// it arrives). One parser per request, as Beast requires.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  explicit RequestParser(Request& aRequest) : request_(aRequest) {}

  bhttp::verb method() const { return method_; }
  unsigned version() const { return version_; }
  // Whether the first Expect header asks for "100-continue".
  bool expectsContinue() const { return expectsContinue_; }
  std::string& body() { return request_.body; }

 private:
  void on_request_impl(bhttp::verb aMethod, beast::string_view aMethodText,
                       beast::string_view aTarget, int aVersion, beast::error_code& ec) override {
    method_ = aMethod;
    version_ = static_cast<unsigned>(aVersion);
    assignBytes(request_.method, aMethodText);
    assignBytes(request_.target, aTarget);
    headers_ = 0;
    ec = {};
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code& ec) override {
    ec = bhttp::error::bad_method;  // never called for a request parser
  }
  void on_field_impl(bhttp::field aName, beast::string_view aNameText, beast::string_view aValue,
                     beast::error_code& ec) override {
    std::vector<Header>& headers = request_.headers;
    if (headers_ == headers.size()) headers.emplace_back();
    Header& header = headers[headers_++];
    assignBytes(header.name, aNameText);
    const std::string_view value = trimBlanks({aValue.data(), aValue.size()});
    assignBytes(header.value, {value.data(), value.size()});
    if (aName == bhttp::field::expect && !sawExpect_) {
      sawExpect_ = true;
      expectsContinue_ = equalsNoCase(value, "100-continue");
    }
    ec = {};
  }
  void on_header_impl(beast::error_code& ec) override {
    request_.headers.resize(headers_);
    ec = {};
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>& aLength,
                         beast::error_code& ec) override {
    ec = {};
    if (!aLength) return;
    if (*aLength > request_.body.max_size()) {
      ec = bhttp::error::buffer_overflow;
      return;
    }
    request_.body.reserve(static_cast<std::size_t>(*aLength));
  }
  std::size_t on_body_impl(beast::string_view aPiece, beast::error_code& ec) override {
    return append(aPiece, ec);
  }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code& ec) override {
    ec = {};
  }
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view aPiece,
                                 beast::error_code& ec) override {
    return append(aPiece, ec);
  }
  void on_finish_impl(beast::error_code& ec) override { ec = {}; }

  std::size_t append(beast::string_view aPiece, beast::error_code& ec) {
    std::string& body = request_.body;
    if (aPiece.size() > body.max_size() - body.size()) {
      ec = bhttp::error::buffer_overflow;
      return 0;
    }
    body.append(aPiece.data(), aPiece.size());
    ec = {};
    return aPiece.size();
  }

  Request& request_;
  bhttp::verb method_ = bhttp::verb::unknown;
  unsigned version_ = 11;
  std::size_t headers_ = 0;
  bool sawExpect_ = false;
  bool expectsContinue_ = false;
};

}  // namespace

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the usual case: the client wrote it as we do
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // Two different bytes match only as the two cases of one ASCII letter: they differ in the
    // case bit alone, and that letter's lower case is a letter.
    const unsigned lower = x | 0x20u;
    if ((x ^ y) != 0x20u || lower < 'a' || lower > 'z') return false;
  }
  return true;
}

std::string Request::header(std::string_view name) const {
  std::string joined;
  for (const auto& h : headers) {
    if (equalsNoCase(h.name, name)) {
      // The separator is added only after some text: "a" and "b" give "a, b", while "" and "b"
      // give "b".
      if (!joined.empty()) joined += ", ";
      joined += h.value;
    }
  }
  return joined;
}

std::string Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalsNoCase(h.name, name)) return h.value;
  }
  return {};
}

struct HttpServer::Impl {
  // Where a connection stands. Only its own thread moves it between Fresh, Reading, Busy, Idle
  // and Done; the accept thread moves it from Fresh, Reading or Idle to Evicted (and then closes
  // its socket), so a connection whose request is being handled is never taken away.
  //   Fresh    connected, nothing received yet;
  //   Reading  a request's head or body is arriving (the handler has not been called);
  //   Busy     the handler runs or its answer is being written;
  //   Idle     answered and kept alive, nothing of the next request received.
  enum class Phase { Fresh, Reading, Busy, Idle, Evicted, Done };

  struct Connection {
    asio::io_context ioc{1};  // the socket's home; no operation runs on it
    tcp::socket socket{ioc};
    DeadlineSocket io{socket};
    asio::ip::address peer;
    std::string peerText;  // peer as the requests carry it, written once
    bool reserve = false;  // holds one of the reserve places (set before its thread starts)
    std::thread thread;
    std::atomic<Phase> phase{Phase::Fresh};
    // When it entered its phase (Fresh, Reading or Idle): which of them waited longest.
    std::atomic<std::chrono::steady_clock::rep> since{0};
    std::atomic<bool> finished{false};
    // Another thread (a newcomer's accept, stop()) ends the connection's waits by shutting its
    // socket down; its own thread closes it. The lock keeps the two apart, so that a shutdown
    // never reaches a descriptor already closed and given to somebody else.
    Mutex closeMutex;
    bool closed GUARDED_BY(closeMutex) = false;

    void close() {
      MutexLock lock(closeMutex);
      closed = true;
      beast::error_code ignored;
      socket.close(ignored);
    }
    // From another thread: the connection's wait ends and its thread closes it.
    void shutdownFromOutside() {
      MutexLock lock(closeMutex);
      if (!closed) sockets::shutdownBoth(static_cast<sockets::Native>(socket.native_handle()));
    }

    // Holds a place: not yet ending and not taken away.
    bool holdsPlace() const {
      const Phase p = phase.load();
      return p != Phase::Evicted && p != Phase::Done;
    }
    void enter(Phase p) { enter(p, std::chrono::steady_clock::now().time_since_epoch().count()); }
    void enter(Phase p, std::chrono::steady_clock::rep at) {
      since.store(at);
      phase.store(p);
    }
    // From a phase the accept thread may end to another; false when it was taken away.
    bool move(Phase from, Phase to) {
      if (!phase.compare_exchange_strong(from, to)) return false;
      // Busy is never chosen by how long it lasted.
      if (to != Phase::Busy) since.store(std::chrono::steady_clock::now().time_since_epoch().count());
      return true;
    }
    // From the accept thread: takes the connection away if it still stands in phase `from`
    // (Fresh, Reading or Idle; not when it has moved on meanwhile) and ends its wait; its own
    // thread then closes it without serving anything more.
    void takeAway(Phase from) {
      if (phase.compare_exchange_strong(from, Phase::Evicted)) shutdownFromOutside();
    }
  };

  // Bytes of bodyBudget one request holds; given back when it ends.
  class BodyHold {
   public:
    explicit BodyHold(Impl& server) : server_(server) {}
    ~BodyHold() { server_.bodiesInUse.fetch_sub(held_); }
    BodyHold(const BodyHold&) = delete;
    BodyHold& operator=(const BodyHold&) = delete;
    // Raises what this request holds to `bytes`; false (nothing changed) when it does not fit.
    bool growTo(std::size_t bytes) {
      if (bytes <= held_) return true;
      const std::size_t more = bytes - held_;
      std::size_t used = server_.bodiesInUse.load();
      do {
        if (used + more > server_.options.bodyBudget || used + more < used) return false;
      } while (!server_.bodiesInUse.compare_exchange_weak(used, used + more));
      held_ = bytes;
      return true;
    }
    void release() {
      server_.bodiesInUse.fetch_sub(held_);
      held_ = 0;
    }

   private:
    Impl& server_;
    std::size_t held_ = 0;
  };

  Impl(Handler h, ServerOptions o, StatusCallback s)
      : handler(std::move(h)), options(std::move(o)), status(std::move(s)) {}

  void report(const std::string& text) noexcept {
    // Must not throw, as it is called from catch blocks and from run(), where an escaping
    // exception would end the process. An empty callback is allowed.
    if (!status) return;
    try {
      status(text);
    } catch (...) {
    }
  }

  // --- accepting (runs on acceptThread) ---

  // The next connection is made before its accept, so that its socket is born on the
  // connection's own io_context: a socket cannot move to another one on Windows.
  void accept() {
    next = std::make_unique<Connection>();
    acceptor.async_accept(next->socket, [this](beast::error_code ec) {
      try {
        onAccept(ec);
      } catch (const std::exception& e) {
        report(std::string("HTTP-сервер: ошибка приёма соединения: ") + e.what());
        if (!stopping) accept();
      }
    });
  }

  void onAccept(beast::error_code ec) {
    if (stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Typically out of descriptors: wait a little instead of spinning.
      report("HTTP-сервер: ошибка приёма соединения: " + ec.message());
      retryTimer.expires_after(std::chrono::milliseconds(100));
      retryTimer.async_wait([this](beast::error_code waitEc) {
        if (!waitEc && !stopping) accept();
      });
      return;
    }
    reapFinished();
    std::unique_ptr<Connection> connection = std::move(next);
    beast::error_code endpointEc;
    const auto address = connection->socket.remote_endpoint(endpointEc).address();
    if (endpointEc) {
      // The peer is already gone; the socket closes here.
    } else if (const Room room = makeRoom(address); room != Room::None) {
      spawn(std::move(connection), address, room == Room::Reserve);
    } else {
      refuse(std::move(connection));
    }
    accept();
  }

  enum class Room { None, Place, Reserve };

  // Whether a new connection from `address` may have a place, after closing, if need be, a
  // connection that has not begun to be handled (see the header for which), or a reserve place.
  Room makeRoom(const asio::ip::address& address) {
    MutexLock lock(mutex);
    for (;;) {
      std::size_t total = 0, own = 0, reserved = 0;
      bool ownReserve = false;
      // Places by address; a handful of addresses at most, so a flat list does.
      std::vector<std::pair<asio::ip::address, std::size_t>> byAddress;
      auto countOf = [&byAddress](const asio::ip::address& a) -> std::size_t& {
        for (auto& entry : byAddress) {
          if (entry.first == a) return entry.second;
        }
        return byAddress.emplace_back(a, 0).second;
      };
      for (const auto& c : connections) {
        if (!c->holdsPlace()) continue;
        if (c->reserve) {
          ++reserved;
          if (c->peer == address) ownReserve = true;
          continue;
        }
        ++total;
        ++countOf(c->peer);
        if (c->peer == address) ++own;
      }
      std::size_t most = 0;  // the most places another address holds
      for (const auto& [a, n] : byAddress) {
        if (a != address) most = std::max(most, n);
      }

      auto earlier = [](Connection* a, Connection* b) {
        return !b || a->since.load() < b->since.load();
      };
      Connection* victim = nullptr;
      Phase from = Phase::Idle;
      if (own >= options.maxConnectionsPerAddress) {
        for (const auto& c : connections) {
          if (!c->reserve && c->peer == address && c->phase.load() == Phase::Idle &&
              earlier(c.get(), victim)) {
            victim = c.get();
          }
        }
        if (!victim) return Room::None;
      } else if (total >= options.maxConnections) {
        // A newcomer from the address that holds the most places already closes nobody.
        if (own == 0 || own < most) {
          // Not yet a complete request, from the address holding the most places.
          std::size_t victimPlaces = own;
          for (const auto& c : connections) {
            const Phase p = c->phase.load();
            if (c->reserve || (p != Phase::Fresh && p != Phase::Reading)) continue;
            const std::size_t places = countOf(c->peer);
            if (places > victimPlaces ||
                (places == victimPlaces && victim && earlier(c.get(), victim))) {
              victim = c.get();
              victimPlaces = places;
              from = p;
            }
          }
          // Then the connection idle longest.
          if (!victim) {
            for (const auto& c : connections) {
              if (!c->reserve && c->phase.load() == Phase::Idle && earlier(c.get(), victim)) {
                victim = c.get();
              }
            }
            from = Phase::Idle;
          }
        }
        if (!victim) {
          const bool reserve =
              options.reserveFor && reserved < options.reservePlaces && !ownReserve;
          return reserve ? Room::Reserve : Room::None;
        }
      } else {
        return Room::Place;
      }
      // Fails when the victim has just moved on (begun a request, or been handed it): count again.
      victim->takeAway(from);
    }
  }

  // A refused connection is answered, and its input drained for a moment, on a thread of its own:
  // it holds no place, and does not count as active.
  void refuse(std::unique_ptr<Connection> connection) {
    if (pendingRefusals.load() >= kMaxPendingRefusals) return;  // the socket closes here
    ++pendingRefusals;
    connection->phase.store(Phase::Evicted);
    Connection* raw = connection.get();
    try {
      raw->thread = std::thread([this, raw] { runRefusal(*raw); });
    } catch (const std::exception&) {
      --pendingRefusals;  // no thread: the socket closes at once
      return;
    }
    MutexLock lock(mutex);
    connections.push_back(std::move(connection));
  }

  void runRefusal(Connection& c) noexcept {
    try {
      beast::error_code ec;
      c.socket.non_blocking(!sockets::kTimedCalls, ec);
      if (!ec) refuseRequest(c, 503, "Service Unavailable", kBusyText, kLingerTime);
    } catch (...) {
      // The socket closes below all the same.
    }
    c.close();
    --pendingRefusals;
    finish(c);
  }

  void spawn(std::unique_ptr<Connection> connection, const asio::ip::address& address,
             bool reserve) {
    beast::error_code ec;
    connection->socket.set_option(tcp::no_delay(true), ec);
    connection->socket.non_blocking(!sockets::kTimedCalls, ec);
    if (ec) {
      report("HTTP-сервер: ошибка приёма соединения: " + ec.message());
      return;  // the socket closes here
    }
    connection->peer = address;
    connection->peerText = address.to_string(ec);
    connection->reserve = reserve;
    connection->enter(Phase::Fresh);
    Connection* raw = connection.get();
    ++active;
    try {
      connection->thread = std::thread([this, raw] { run(*raw); });
    } catch (const std::exception& e) {
      --active;
      report(std::string("HTTP-сервер: поток соединения не создан: ") + e.what());
      return;
    }
    MutexLock lock(mutex);
    connections.push_back(std::move(connection));
  }

  void reapFinished() {
    MutexLock lock(mutex);
    for (auto it = connections.begin(); it != connections.end();) {
      // Joining under the mutex cannot deadlock, because run() does not take the mutex once
      // finished is set.
      if ((*it)->finished.load()) {
        (*it)->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Where the wait for a request's first byte has no timeout of its own (sockets::kTimedCalls),
  // closes the connections that have waited too long: silent since they connected for
  // firstByteTimeout, or idle after an answer for idleTimeout. Each is taken away as for a
  // newcomer, and its thread closes it without an answer, as it would have at its own time-out.
  // Runs on the accept thread, every sweepPeriod().
  void sweepWaiting() {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now().time_since_epoch().count();
    const auto fresh = std::chrono::duration_cast<Clock::duration>(options.firstByteTimeout).count();
    const auto idle = std::chrono::duration_cast<Clock::duration>(options.idleTimeout).count();
    MutexLock lock(mutex);
    for (const auto& c : connections) {
      const Phase p = c->phase.load();
      if (p != Phase::Fresh && p != Phase::Idle) continue;
      if (now - c->since.load() >= (p == Phase::Fresh ? fresh : idle)) c->takeAway(p);
    }
  }

  // How late a waiting connection may be closed: a tenth of the shorter wait, 5 to 250 ms.
  std::chrono::milliseconds sweepPeriod() const {
    return std::clamp<std::chrono::milliseconds>(
        std::min(options.firstByteTimeout, options.idleTimeout) / 10, std::chrono::milliseconds(5),
        std::chrono::milliseconds(250));
  }

  void scheduleSweep() {
    sweepTimer.expires_after(sweepPeriod());
    sweepTimer.async_wait([this](beast::error_code ec) {
      if (ec || stopping) return;
      sweepWaiting();
      scheduleSweep();
    });
  }

  // --- one connection (runs on its own thread) ---

  void run(Connection& c) noexcept {
    try {
      serve(c);
    } catch (const std::exception& e) {
      report(std::string("HTTP-сервер: ошибка соединения: ") + e.what());
    } catch (...) {
      report("HTTP-сервер: ошибка соединения");
    }
    c.phase.store(Phase::Done);
    c.close();
    --active;
    finish(c);
  }

  void finish(Connection& c) noexcept {
    c.finished.store(true);
    // The accept thread joins this thread now rather than at the next accept: a quiet server
    // would otherwise keep every finished thread until it stops.
    try {
      asio::post(acceptIoc, [this] { reapFinished(); });
    } catch (...) {
      // No memory for the job: the next accept or stop() joins it.
    }
  }

  static beast::error_code writeRaw(Connection& c, std::string_view text,
                                    std::chrono::milliseconds timeout) {
    beast::error_code ec;
    c.io.expiresAfter(timeout);
    asio::write(c.io, asio::buffer(text.data(), text.size()), ec);
    return ec;
  }

  // Answers a request that is not served (too large, malformed) and closes the connection.
  void refuseRequest(Connection& c, int code, std::string_view reason, std::string_view body,
                     std::optional<std::chrono::milliseconds> writeTimeout = std::nullopt) {
    const std::string text = plainResponse(code, reason, body);
    if (writeRaw(c, text, writeTimeout.value_or(options.writeTimeout))) return;
    beast::error_code ec;
    c.socket.shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 16384> sink;
    std::size_t drained = 0;
    c.io.expiresAfter(kLingerTime);
    while (drained < kLingerBytes) {
      const std::size_t n = c.io.read_some(asio::buffer(sink), ec);
      if (ec) break;
      drained += n;
    }
  }

  // Waits for the first byte of the next request: up to firstByteTimeout on a new connection,
  // idleTimeout on one that has answered before. The connection may be taken away meanwhile;
  // false when it was, or when nothing came. One that has answered has been idle since its last
  // answer began to go out (answeredAt), not since its thread came round to waiting: a thread held
  // up after its write must not make a connection answered earlier look idle for less time than
  // one answered later.
  bool awaitRequest(Connection& c, beast::flat_buffer& buffer,
                    std::optional<std::chrono::steady_clock::rep> answeredAt) {
    const bool answeredBefore = answeredAt.has_value();
    const Phase waiting = answeredBefore ? Phase::Idle : Phase::Fresh;
    if (answeredBefore) c.enter(Phase::Idle, *answeredAt);
    // stop() shuts down the connections it finds waiting; one that began to wait after it looked
    // sees the flag here.
    if (stopping.load()) return false;
    c.io.readsUntilShutDown(answeredBefore ? options.idleTimeout : options.firstByteTimeout);
    OpResult r;
    r.bytes = c.io.readSome(buffer.prepare(16 * 1024), r.ec, answeredBefore);
    buffer.commit(r.bytes);
    // The accept thread closed it for a newcomer, or because it waited too long: what arrived is
    // not served.
    if (!c.move(waiting, Phase::Reading)) return false;
    if (r.ec && !isQuietEnd(r.ec)) report("HTTP-сервер: ошибка чтения запроса: " + r.ec.message());
    return !r.ec && buffer.size() > 0;
  }

  // The head is too long: 414 when the request line alone is beyond the limit, 431 otherwise.
  void refuseLongHead(Connection& c, const beast::flat_buffer& buffer) {
    const auto data = buffer.data();
    const std::string_view received(static_cast<const char*>(data.data()), data.size());
    const std::size_t lineEnd = received.find('\n');
    if (lineEnd == std::string_view::npos || lineEnd > options.headerLimit) {
      return refuseRequest(c, 414, "URI Too Long", "Request line is too long");
    }
    refuseRequest(c, 431, "Request Header Fields Too Large", "Request headers are too long");
  }

  // Reads the body into the parser within bodyTimeout, holding its bytes in `hold`. False when
  // the connection was answered (413, 503, 408, 400) or ended instead.
  bool readBody(Connection& c, beast::flat_buffer& buffer, RequestParser& parser, BodyHold& hold) {
    // A refused body is freed, and its share given back, before the refusal is written and the
    // rest of it drained: what fits beside the others is served meanwhile.
    auto drop = [&] {
      std::string().swap(parser.body());
      hold.release();
    };
    // A declared length is reserved up front (the body's string is made that large at once).
    if (const auto length = parser.content_length(); length && !hold.growTo(*length)) {
      drop();
      refuseRequest(c, 503, "Service Unavailable", kBodyBudgetText);
      return false;
    }
    if (parser.expectsContinue()) {
      if (writeRaw(c, "HTTP/1.1 100 Continue\r\n\r\n", options.writeTimeout)) return false;
    }
    c.io.expiresAfter(options.bodyTimeout);
    OpResult r;
    while (!parser.is_done()) {
      bhttp::read_some(c.io, buffer, parser, r.ec);
      if (r.ec) break;
      // A chunked body is held as its string grows.
      if (!hold.growTo(parser.body().capacity())) {
        drop();
        refuseRequest(c, 503, "Service Unavailable", kBodyBudgetText);
        return false;
      }
    }
    if (!r.ec) return true;
    drop();
    if (r.ec == beast::error::timeout) {
      refuseRequest(c, 408, "Request Timeout", "Request body did not arrive in time");
    } else if (r.ec == bhttp::error::body_limit) {
      refuseRequest(c, 413, "Payload Too Large", "Request body is too long");
    } else if (isParseError(r.ec) && !isQuietEnd(r.ec)) {
      refuseRequest(c, 400, "Bad Request", "Malformed request");
    } else if (!isQuietEnd(r.ec)) {
      report("HTTP-сервер: ошибка чтения запроса: " + r.ec.message());
    }
    return false;
  }

  void serve(Connection& c) {
    beast::flat_buffer buffer;
    // Kept from one request to the next, so that their strings keep their room.
    Request request;
    std::string headText;
    // When the last answer began to go out; none before the first.
    std::optional<std::chrono::steady_clock::rep> answeredAt;
    // Bytes beyond the last body arrived with it: they must begin a request of their own.
    bool afterBody = false;
    while (!stopping.load()) {
      RequestParser parser(request);
      parser.header_limit(static_cast<std::uint32_t>(
          std::min<std::size_t>(options.headerLimit, std::numeric_limits<std::uint32_t>::max())));
      parser.body_limit(options.bodyLimit);

      // A pipelined request may already be in the buffer.
      if (buffer.size() == 0) {
        if (!awaitRequest(c, buffer, answeredAt)) return;
      } else {
        c.enter(Phase::Reading);  // from Busy: the accept thread has not touched it
        if (stopping.load()) return;  // see awaitRequest
      }
      c.io.expiresAfter(options.headerTimeout);
      OpResult r;
      bhttp::read_header(c.io, buffer, parser, r.ec);
      if (r.ec == bhttp::error::header_limit) return refuseLongHead(c, buffer);
      if (r.ec == bhttp::error::body_limit) {
        return refuseRequest(c, 413, "Payload Too Large", "Request body is too long");
      }
      if (r.ec && isParseError(r.ec) && !isQuietEnd(r.ec)) {
        return refuseRequest(c, 400, "Bad Request", "Malformed request");
      }
      if (r.ec) {
        if (!isQuietEnd(r.ec)) report("HTTP-сервер: ошибка чтения запроса: " + r.ec.message());
        return;
      }
      if (afterBody && parser.method() == bhttp::verb::unknown) {
        return refuseRequest(c, 400, "Bad Request",
                             "Request body is longer than its Content-Length");
      }
      const bool hasBody = !parser.is_done();
      if (c.reserve && (hasBody || !options.reserveFor(request.method, request.target))) {
        return refuseRequest(c, 503, "Service Unavailable", kBusyText);
      }
      BodyHold hold(*this);
      if (hasBody && !readBody(c, buffer, parser, hold)) return;
      afterBody = hasBody && buffer.size() > 0;
      // The accept thread closed it for a newcomer while the request arrived: it is not served.
      if (!c.move(Phase::Reading, Phase::Busy)) return;

      const bool head = parser.method() == bhttp::verb::head;
      const bool keepAlive = parser.keep_alive() && !stopping.load() && !c.reserve;
      request.peer = c.peerText;
      Response response = callHandler(request);
      std::string().swap(request.body);  // what the handler left of it
      hold.release();                    // the body's memory is free again
      std::shared_ptr<const void> releaseAfterSend = std::move(response.releaseAfterSend);
      const auto answering = std::chrono::steady_clock::now().time_since_epoch().count();
      r.ec = writeResponse(c, std::move(response), parser.version(), keepAlive, head, headText);
      if (r.ec) {
        if (!isQuietEnd(r.ec)) report("HTTP-сервер: ошибка записи ответа: " + r.ec.message());
        return;
      }
      releaseAfterSend.reset();
      answeredAt = answering;
      if (!keepAlive) {
        beast::error_code ec;
        c.socket.shutdown(tcp::socket::shutdown_send, ec);
        return;
      }
    }
  }

  Response callHandler(Request& request) {
    try {
      Response response = handler(request);
      if (response.status < 100 || response.status > 999) {
        throw std::logic_error("invalid status " + std::to_string(response.status));
      }
      return response;
    } catch (const std::exception& e) {
      report(std::string("HTTP-сервер: ошибка обработки запроса: ") + e.what());
    } catch (...) {
      report("HTTP-сервер: ошибка обработки запроса");
    }
    Response failed;
    failed.status = 500;
    failed.headers.push_back({"Content-Type", "text/plain"});
    failed.body = "Internal Server Error";
    return failed;
  }

  // Writes the answer (for HEAD without its body, Content-Length staying that of the full
  // answer). Its head is written straight where writeResponseHead() applies, else Beast builds
  // the message; the bytes are the same.
  beast::error_code writeResponse(Connection& c, Response response, unsigned version,
                                  bool keepAlive, bool head, std::string& headText) {
    beast::error_code ec;
    // A connection that closes after this answer gives its place back before writing it, so
    // that a phone that asks again the moment it has read it (the liveness check on a reserve
    // place, one per address) finds the place free.
    if (writeResponseHead(headText, response, version, keepAlive)) {
      if (!keepAlive) c.phase.store(Phase::Done);
      const std::array<asio::const_buffer, 2> parts{
          asio::buffer(headText), head ? asio::const_buffer() : asio::buffer(response.body)};
      c.io.expiresAfter(options.writeTimeout);
      asio::write(c.io, parts, ec);
      return ec;
    }
    bhttp::response<bhttp::string_body> out;
    fillResponse(out, std::move(response));
    out.version(version);
    out.keep_alive(keepAlive);
    out.prepare_payload();
    if (head) out.body().clear();
    if (!keepAlive) c.phase.store(Phase::Done);
    c.io.expiresAfter(options.writeTimeout);
    bhttp::write(c.io, out, ec);
    return ec;
  }

  static void fillResponse(bhttp::response<bhttp::string_body>& out, Response response) {
    out.result(static_cast<unsigned>(response.status));
    if (!response.reason.empty()) out.reason(response.reason);
    // insert() adds instead of replacing, so a header the handler gives twice, such as Set-Cookie,
    // is sent twice.
    for (const auto& h : response.headers) out.insert(h.name, h.value);
    out.body() = std::move(response.body);
  }

  Handler handler;
  const ServerOptions options;
  StatusCallback status;

  asio::io_context acceptIoc{1};
  tcp::acceptor acceptor{acceptIoc};
  asio::steady_timer retryTimer{acceptIoc};
  asio::steady_timer sweepTimer{acceptIoc};
  std::thread acceptThread;
  std::unique_ptr<Connection> next;  // accept thread only
  std::atomic<std::size_t> pendingRefusals{0};

  std::atomic<std::uint16_t> boundPort{0};
  std::atomic<std::size_t> active{0};
  std::atomic<std::size_t> bodiesInUse{0};  // bytes the BodyHolds hold
  std::atomic<bool> stopping{false};
  bool started = false;  // controlling thread only
  bool stopped = false;

  Mutex mutex;
  std::list<std::unique_ptr<Connection>> connections GUARDED_BY(mutex);
};

HttpServer::HttpServer(Handler handler, ServerOptions options, StatusCallback status)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options), std::move(status))) {}

// The threads use impl_, so they must have ended before it is destroyed.
HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  Impl& d = *impl_;
  if (d.started) throw ServerError("HTTP-сервер уже запущен");
  const std::string where = "HTTP-сервер не может открыть порт " + std::to_string(d.options.port);
  beast::error_code ec;
  const auto address = asio::ip::make_address(d.options.address, ec);
  if (ec) throw ServerError(where + ": неверный адрес " + d.options.address);
  const tcp::endpoint endpoint(address, d.options.port);
  auto fail = [&](const beast::error_code& error) {
    beast::error_code ignored;
    d.acceptor.close(ignored);
    throw ServerError(where + ": " + error.message());
  };
  d.acceptor.open(endpoint.protocol(), ec);
  if (ec) fail(ec);
  if (const std::string reason = net::sockets::prepareListener(d.acceptor.native_handle());
      !reason.empty()) {
    beast::error_code ignored;
    d.acceptor.close(ignored);
    throw ServerError(where + ": " + reason);
  }
  d.acceptor.bind(endpoint, ec);
  if (ec) fail(ec);
  d.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) fail(ec);
  d.boundPort = d.acceptor.local_endpoint(ec).port();
  d.started = true;
  d.accept();
  if constexpr (net::sockets::kTimedCalls) d.scheduleSweep();
  d.acceptThread = std::thread([&d] {
    while (!d.stopping.load()) {
      try {
        d.acceptIoc.run();
        return;
      } catch (const std::exception& e) {
        d.report(std::string("HTTP-сервер: ") + e.what());
      } catch (...) {
        d.report("HTTP-сервер: ошибка приёма соединения");
      }
    }
  });
}

void HttpServer::stop() {
  Impl& d = *impl_;
  if (!d.started || d.stopped) return;
  d.stopped = true;
  d.stopping = true;
  d.acceptIoc.stop();
  if (d.acceptThread.joinable()) d.acceptThread.join();
  beast::error_code ec;
  d.acceptor.close(ec);

  std::list<std::unique_ptr<Impl::Connection>> connections;
  {
    MutexLock lock(d.mutex);
    connections.swap(d.connections);
  }
  // A connection whose request is being handled, or whose last answer is on its way, writes it
  // and then sees `stopping`; the others are woken from their waits.
  for (auto& c : connections) {
    const Impl::Phase p = c->phase.load();
    if (p != Impl::Phase::Busy && p != Impl::Phase::Done) c->shutdownFromOutside();
  }
  for (auto& c : connections) c->thread.join();
}

std::uint16_t HttpServer::port() const { return impl_->boundPort.load(); }

std::size_t HttpServer::activeConnections() const { return impl_->active.load(); }

}  // namespace platform::http

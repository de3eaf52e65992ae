#pragma once
// Wrong PINs of GetUser, told apart by the source address of the request, so that the PINs of
// the staff cannot be swept from a machine on the restaurant's network.
//
// A wrong PIN is an answer to a PIN that matches no one. After kFreeWrongPins of them to one
// address within a minute, each further wrong-PIN answer to that address waits before it goes
// out: the first wait is firstDelay, each next one twice the last, at most maxDelay. The address
// starts afresh once a minute has passed without a wrong PIN from it. What is answered does not
// change. A right PIN, an error answer, a PIN from another address and a call that did not come
// over a socket (no address) are never held.
//
// Once a minute per address the log says how many wrong PINs came from it, as a line of the
// service, written with the next GetUser answer (of any address) after that minute:
//   "Неверных PIN с адреса <address> за минуту с <date time>: <n>"
//
// Thread-safety: any thread. One lock guards the bookkeeping and is never held while an answer
// waits: a held answer holds up no other address, nor the same address's right PIN.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "platform/Regional.h"

class TPinGuard {
 public:
  static constexpr std::size_t kFreeWrongPins = 5;

  struct TTiming {
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds maxDelay{30000};
    std::chrono::milliseconds minute{60000};  // the window of the count and of the reports
    std::function<std::chrono::steady_clock::time_point()> clock;  // empty: steady_clock
    std::function<void(std::chrono::milliseconds)> sleep;          // empty: this thread sleeps
  };

  TPinGuard();  // the timing above as it stands
  explicit TPinGuard(TTiming aTiming);

  // One GetUser answer to aAddress, aWrongPin when no one matched: writes the reports due, then
  // waits as above, without the lock. Returns the wait (zero when not held).
  std::chrono::milliseconds Answer(const std::string& aAddress, bool aWrongPin);

  // Starts afresh with other timing (tests).
  void Reset(TTiming aTiming);

  static TPinGuard& instance();  // the one GetUser uses

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct TAddress {
    std::vector<TimePoint> recent;  // the last kFreeWrongPins wrong PINs, oldest first
    std::chrono::milliseconds delay{0};
    TimePoint last;
    std::size_t counted = 0;  // wrong PINs of the report's minute
    TimePoint countStart;
    platform::DateTime countWallStart;
  };
  TimePoint Now() const REQUIRES(fMutex);
  void Sweep(TimePoint aNow, std::vector<std::string>& aReports) REQUIRES(fMutex);

  // State below is protected by fMutex.
  platform::Mutex fMutex;
  TTiming fTiming GUARDED_BY(fMutex);
  std::map<std::string, TAddress> fAddresses GUARDED_BY(fMutex);
};

#include "orders/OrderMethods.h"

#include "platform/Regional.h"

TOrderMethods& TheOrderMethods() {
  // Never destroyed: request threads may still be running when the process ends.
  static auto* methods = new TOrderMethods();
  return *methods;
}

std::chrono::local_time<std::chrono::milliseconds> SystemLocalTime() {
  // The regional clock gives the local wall-clock time to the second, the system clock the
  // instant to the millisecond; their difference, rounded to whole minutes, is the zone's offset.
  using namespace std::chrono;
  const auto vInstant = time_point_cast<milliseconds>(system_clock::now());
  const platform::DateTime vLocal = platform::Regional::now();
  const sys_seconds vLocalAsUtc =
      sys_days{year{vLocal.year} / month{static_cast<unsigned>(vLocal.month)} /
               day{static_cast<unsigned>(vLocal.day)}} +
      hours{vLocal.hour} + minutes{vLocal.minute} + seconds{vLocal.second};
  const auto vLocalInstant = vInstant + round<minutes>(vLocalAsUtc - floor<seconds>(vInstant));
  return local_time<milliseconds>{vLocalInstant.time_since_epoch()};
}

#pragma once
// The REST catalogue: each method under its wire class and name, with its declared argument kinds
// and a call bound to the object that serves it. Dispatch, argument conversion and the
// surplus-segment check of the frame all follow from this table.
//
// Each subsystem keeps its methods and their state in a class of its own and appends its entries
// with one line per method:
//   aList.push_back(MakeMethod<&TOrderMethods::SaveOrder>(aMethods, "SaveOrder"));
// The class names the wire class it is served under in its static member kWireClass (all of
// today's methods: kServerWaiterClass). The argument kinds and the result kind are taken from the
// member function's signature (int is an Integer argument, const std::string& or std::string a
// string, the latter moved in; the result is nothing, std::string, int, bool, TJSONObject or
// TWireObject, the last two both JSON objects on the wire). The object is borrowed and must outlive
// the catalogue. The process-wide catalogue is assembled once (host/ServiceCatalogue.h) and is
// immutable afterwards, so concurrent lookups need no lock.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "api/JsonWire.h"

// The wire class the phones call every method under: /datasnap/rest/TServerWaiterClass/<method>.
inline constexpr const char* kServerWaiterClass = "TServerWaiterClass";

enum class TArgKind { Integer, String };

// An argument after conversion: a null reaches an Integer as 0 and a string as "".
using TArgValue = std::variant<std::int32_t, std::string>;

struct TNoResult {};  // a method without a result: the envelope holds an empty array
using TMethodResult = std::variant<TNoResult, std::nullptr_t, std::string, std::int32_t, bool,
                                   TJSONObject, TWireObject>;

// The declared result of a method, as the envelope writes it.
enum class TResultKind { None, String, Integer, Boolean, JsonObject };

struct TMethodEntry {
  std::string name;
  std::vector<TArgKind> args;
  // The arguments are the method's to take: a string argument is moved into the call.
  std::function<TMethodResult(std::vector<TArgValue>&)> invoke;
  TResultKind result = TResultKind::None;  // MakeMethod takes it from the signature
  std::string wireClass = kServerWaiterClass;
};

using TMethodList = std::vector<TMethodEntry>;

namespace catalogue_detail {

template <class T>
struct MethodTraits;
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
};

template <class T>
constexpr TArgKind ArgKindOf() {
  if constexpr (std::is_same_v<T, int>) {
    return TArgKind::Integer;
  } else {
    static_assert(std::is_same_v<T, std::string>, "server methods take int or string arguments");
    return TArgKind::String;
  }
}

template <class R>
constexpr TResultKind ResultKindOf() {
  if constexpr (std::is_void_v<R>) {
    return TResultKind::None;
  } else if constexpr (std::is_same_v<R, std::string>) {
    return TResultKind::String;
  } else if constexpr (std::is_same_v<R, int>) {
    return TResultKind::Integer;
  } else if constexpr (std::is_same_v<R, bool>) {
    return TResultKind::Boolean;
  } else {
    static_assert(std::is_same_v<R, TJSONObject> || std::is_same_v<R, TWireObject>,
                  "server methods return nothing, a string, int, bool or a JSON object");
    return TResultKind::JsonObject;
  }
}

template <auto M, class C, class... A, std::size_t... I>
TMethodResult Call(C& aServer, std::vector<TArgValue>& aArgs, std::index_sequence<I...>) {
  using R = typename MethodTraits<decltype(M)>::Result;
  if constexpr (std::is_void_v<R>) {
    (aServer.*M)(std::move(std::get<A>(aArgs.at(I)))...);
    return TNoResult{};
  } else {
    return TMethodResult{(aServer.*M)(std::move(std::get<A>(aArgs.at(I)))...)};
  }
}

template <auto M, class Tuple>
struct Binder;
template <auto M, class... A>
struct Binder<M, std::tuple<A...>> {
  static std::vector<TArgKind> kinds() { return {ArgKindOf<A>()...}; }
  template <class C>
  static TMethodResult invoke(C& aServer, std::vector<TArgValue>& aArgs) {
    return Call<M, C, A...>(aServer, aArgs, std::index_sequence_for<A...>{});
  }
};

}  // namespace catalogue_detail

template <auto M>
TMethodEntry MakeMethod(typename catalogue_detail::MethodTraits<decltype(M)>::Class& aServer,
                        std::string aName) {
  using Traits = catalogue_detail::MethodTraits<decltype(M)>;
  using B = catalogue_detail::Binder<M, typename Traits::Args>;
  using C = typename Traits::Class;
  return TMethodEntry{
      std::move(aName), B::kinds(),
      [&aServer](std::vector<TArgValue>& aArgs) { return B::invoke(aServer, aArgs); },
      catalogue_detail::ResultKindOf<typename Traits::Result>(), C::kWireClass};
}

// Lookup by exact wire class and method name (the phone calls methods by their exact names).
class TMethodCatalogue {
 public:
  explicit TMethodCatalogue(TMethodList aMethods);
  const TMethodEntry* find(std::string_view aClass, std::string_view aName) const;
  const TMethodList& methods() const { return fMethods; }

 private:
  TMethodList fMethods;
  // Hashed names, looked up by view (every request looks its method up).
  struct TNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view aName) const noexcept {
      return std::hash<std::string_view>{}(aName);
    }
  };
  template <class TValue>
  using TByName = std::unordered_map<std::string, TValue, TNameHash, std::equal_to<>>;
  // Wire class, then method name, to the entry's place in fMethods.
  TByName<TByName<std::size_t>> fIndex;
};

/*
 * Indexes the server methods by wire class, then by name; find takes the same two steps and gives
 * nullptr when either one misses.
 */
#include "api/MethodCatalogue.h"

#include <stdexcept>

TMethodCatalogue::TMethodCatalogue(TMethodList aMethods) : fMethods(std::move(aMethods)) {
  for (std::size_t i = 0; i < fMethods.size(); ++i) {
    // emplace leaves an existing name alone and returns false, so a duplicate stops construction.
    if (!fIndex[fMethods[i].wireClass].emplace(fMethods[i].name, i).second) {
      throw std::logic_error("server method listed twice: " + fMethods[i].wireClass + "." +
                             fMethods[i].name);
    }
  }
}

const TMethodEntry* TMethodCatalogue::find(std::string_view aClass, std::string_view aName) const {
  const auto names = fIndex.find(aClass);
  if (names == fIndex.end()) return nullptr;
  const auto it = names->second.find(aName);
  return it == names->second.end() ? nullptr : &fMethods[it->second];
}

/*
 * Indexes the method table by name once, at construction, so that find() can turn a name into a
 * pointer into fMethods, or null.
 */
#include "api/MethodCatalogue.h"

#include <stdexcept>

TMethodCatalogue::TMethodCatalogue(TMethodList aMethods) : fMethods(std::move(aMethods)) {
  for (std::size_t i = 0; i < fMethods.size(); ++i) {
    if (!fIndex.emplace(fMethods[i].name, i).second) {
      throw std::logic_error("server method listed twice: " + fMethods[i].name);
    }
  }
}

const TMethodEntry* TMethodCatalogue::find(const std::string& aName) const {
  auto it = fIndex.find(aName);
  return it == fIndex.end() ? nullptr : &fMethods[it->second];
}

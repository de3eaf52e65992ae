/*
 * Builds log texts from fixed wording and run-time values.
 */
#include "host/HostTexts.h"

#include <cstring>

#include "platform/Regional.h"

std::string FillText(const char* aFormat, const std::string& aValue) {
  std::string text(aFormat);
  const auto at = text.find("%s");
  // Only the first %s is replaced; a format without one comes back unchanged, and the value is
  // dropped.
  if (at != std::string::npos) text.replace(at, 2, aValue);
  return text;
}

std::string FormatErrorLine(const std::string& aOperation, const std::string& aMessage) {
  const auto& regional = platform::Regional::current();
  return regional.formatDateTime(platform::Regional::now()) + ": во время операции: " + aOperation +
         "; возникла ошибка: " + aMessage;
}

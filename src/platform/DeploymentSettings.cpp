/*
 * Builds the program's deployment settings from defaults, an optional ini file and environment
 * variables, and shares the result with the whole process. A table ties each key and variable to
 * one settings member, so that file lines and variables pass through the same conversion and range
 * checks, which throw SettingsError on a bad value. Loading parses the file first and then lays
 * the environment over it, so a variable beats the file. The shared object is loaded on first use
 * under a mutex, unless one was set before; a replacement never frees its predecessor, so
 * references already handed out stay valid.
 */
#include "platform/DeploymentSettings.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/Mutex.h"

namespace platform {
namespace {

// Carriage return counts as a blank because getline removes only the line feed, so a line from a
// file with CRLF endings would otherwise keep it at the end of its value. Text of nothing but
// blanks gives an empty string.
std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Keys are matched without regard to letter case ("httpport" is HttpPort).
bool sameKey(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The value after "=", trimmed: a quoted value is taken as it stands between its quotes; an
// unquoted one ends at a "#" or ";" that follows a blank (an inline comment), so that passwords
// keep the "#" and ";" they contain. A comment after a quoted value is allowed too.
std::string settingValue(const std::string& text, const std::string& where) {
  if (!text.empty() && text.front() == '"') {
    // With the quotes at both ends, what lies between is taken unchanged, inner quotes and blanks
    // included, and "" gives an empty value. The size check keeps a lone quote from counting as
    // both ends.
    if (text.size() >= 2 && text.back() == '"') return text.substr(1, text.size() - 2);
    // Reached when the last character is no quote, so only a comment may follow the closing one:
    // "a#b" ; note has its closing quote at index 4, leaves "; note" as the rest and yields a#b.
    // Without a closing quote the rest is empty and the check below throws, so close is a real
    // position by the time substr uses it.
    const std::size_t close = text.find('"', 1);
    const std::string rest =
        close == std::string::npos ? std::string() : trim(text.substr(close + 1));
    if (rest.empty() || (rest[0] != '#' && rest[0] != ';')) {
      throw SettingsError(where + ": a quoted value must end with its closing quote");
    }
    return text.substr(1, close - 1);
  }
  // Starts at 1 because each step looks at the character before. In abc#1 # note the first #
  // follows a "c" and stays, the second follows a blank and ends the value, giving abc#1.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if ((text[i] == '#' || text[i] == ';') && (text[i - 1] == ' ' || text[i - 1] == '\t')) {
      return trim(text.substr(0, i));
    }
  }
  return text;
}

std::uint16_t parsePort(const std::string& setting, const std::string& text,
                        const std::string& origin) {
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars skips no blanks and takes no sign, and ptr must reach the end, so " 80", "+80" and
  // "80a" are all refused. A number too large for unsigned comes back in ec, and 65536 fails the
  // range test, so the narrowing cast below loses nothing.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < 1 ||
      value > 65535) {
    throw SettingsError(origin + ": " + setting + " must be a port number from 1 to 65535, got \"" +
                        text + "\"");
  }
  return static_cast<std::uint16_t>(value);
}

bool parseSwitch(const std::string& setting, const std::string& text, const std::string& origin) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
  if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
  throw SettingsError(origin + ": " + setting + " must be 1 or 0, got \"" + text + "\"");
}

// Same strict reading as parsePort, with both limits inclusive: for 1 to 20, "20" passes while
// "0", "21" and an empty text throw.
std::size_t parseCount(const std::string& setting, const std::string& text,
                       const std::string& origin, std::size_t least, std::size_t most) {
  std::size_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < least ||
      value > most) {
    throw SettingsError(origin + ": " + setting + " must be a number from " +
                        std::to_string(least) + " to " + std::to_string(most) + ", got \"" + text +
                        "\"");
  }
  return value;
}

db::TlsMode parseTlsMode(const std::string& text, const std::string& origin) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "off") return db::TlsMode::Off;
  if (lower == "preferred") return db::TlsMode::Preferred;
  if (lower == "required") return db::TlsMode::Required;
  // An unknown word is an error and does not fall back to a mode, so a misspelt "required" cannot
  // end up as an unencrypted session.
  throw SettingsError(origin + ": DbTls must be off, preferred or required, got \"" + text + "\"");
}

// The setting each key or variable fills: a text, a port, the TLS mode, a count or a switch
// (exactly one member pointer is set). The port, mode, count, switch and host texts are not
// secret and may be quoted back.
struct Entry {
  // The members are filled by position in the table below, so their order here matters: a new kind
  // of target belongs after the existing ones, or every row shifts.
  const char* key;
  const char* variable;
  std::string DeploymentSettings::*text;
  std::uint16_t DeploymentSettings::*port;
  db::TlsMode DeploymentSettings::*tls = nullptr;
  std::size_t DeploymentSettings::*count = nullptr;
  bool DeploymentSettings::*on = nullptr;
  std::size_t least = 1;  // a count's range
  std::size_t most = 1000;
};

// Each row has nullptr in the places before its own target: a switch such as StatusPage needs
// four, for text, port, mode and count. A count row that gives no limits takes 1 to 1000. Keys
// must differ by more than letter case, since parse ignores case when it looks them up.
const Entry kEntries[] = {
    {"WaiterAccountPassword", "TRIVODESK_WAITER_ACCOUNT_PASSWORD",
     &DeploymentSettings::waiterAccountPassword, nullptr},
    {"PushServerKey", "TRIVODESK_PUSH_SERVER_KEY", &DeploymentSettings::pushServerKey, nullptr},
    {"PushSendEndpoint", "TRIVODESK_PUSH_SEND_ENDPOINT", &DeploymentSettings::pushSendEndpoint,
     nullptr},
    {"PushImportEndpoint", "TRIVODESK_PUSH_IMPORT_ENDPOINT",
     &DeploymentSettings::pushImportEndpoint, nullptr},
    {"PushServiceAccountFile", "TRIVODESK_PUSH_SERVICE_ACCOUNT_FILE",
     &DeploymentSettings::pushServiceAccountFile, nullptr},
    {"PushTokenEndpoint", "TRIVODESK_PUSH_TOKEN_ENDPOINT", &DeploymentSettings::pushTokenEndpoint,
     nullptr},
    {"HttpPort", "TRIVODESK_HTTP_PORT", nullptr, &DeploymentSettings::httpPort},
    {"SocketPort", "TRIVODESK_SOCKET_PORT", nullptr, &DeploymentSettings::socketPort},
    {"DbTls", "TRIVODESK_DB_TLS", nullptr, nullptr, &DeploymentSettings::dbTls},
    {"DbTlsCa", "TRIVODESK_DB_TLS_CA", &DeploymentSettings::dbTlsCa, nullptr},
    {"HttpMaxConnectionsPerAddress", "TRIVODESK_HTTP_MAX_CONNECTIONS_PER_ADDRESS", nullptr, nullptr,
     nullptr, &DeploymentSettings::httpMaxConnectionsPerAddress},
    {"WaiterAccountHost", "TRIVODESK_WAITER_ACCOUNT_HOST", &DeploymentSettings::waiterAccountHost,
     nullptr},
    {"StatusPage", "TRIVODESK_STATUS_PAGE", nullptr, nullptr, nullptr, nullptr,
     &DeploymentSettings::statusPage},
    {"SocketMaxConnectionsPerAddress", "TRIVODESK_SOCKET_MAX_CONNECTIONS_PER_ADDRESS", nullptr,
     nullptr, nullptr, &DeploymentSettings::socketMaxConnectionsPerAddress, nullptr, 1, 20},
    {"SocketIdleTimeout", "TRIVODESK_SOCKET_IDLE_TIMEOUT", nullptr, nullptr, nullptr,
     &DeploymentSettings::socketIdleTimeout, nullptr, 1, 86400},
    {"WindowLogLines", "TRIVODESK_WINDOW_LOG_LINES", nullptr, nullptr, nullptr,
     &DeploymentSettings::windowLogLines, nullptr, 100, 1000000},
    {"LogBytesPerAddress", "TRIVODESK_LOG_BYTES_PER_ADDRESS", nullptr, nullptr, nullptr,
     &DeploymentSettings::logBytesPerAddress, nullptr, 1024, std::size_t{1} << 30},
    {"DbIoTimeout", "TRIVODESK_DB_IO_TIMEOUT", nullptr, nullptr, nullptr,
     &DeploymentSettings::dbIoTimeout, nullptr, 1, 3600},
};

// Converts the value and stores it in the member that the entry points to. The checks throw before
// anything is written, so a refused value leaves s as it was. origin goes into the error text, to
// show which line or variable to correct.
void assign(DeploymentSettings& s, const Entry& e, const std::string& value,
            const std::string& origin) {
  // The one text setting whose content is checked; an empty value is refused here too, while other
  // texts may be set to empty.
  if (e.text == &DeploymentSettings::waiterAccountHost &&
      !DeploymentSettings::isAccountHostPattern(value)) {
    throw SettingsError(origin + ": " + e.key +
                        " must be a host pattern of letters, digits and . - _ : % /, got \"" +
                        value + "\"");
  }
  if (e.count) {
    s.*(e.count) = parseCount(e.key, value, origin, e.least, e.most);
  } else if (e.text) {
    s.*(e.text) = value;
  } else if (e.tls) {
    s.*(e.tls) = parseTlsMode(value, origin);
  } else if (e.port) {
    s.*(e.port) = parsePort(e.key, value, origin);
  } else {
    s.*(e.on) = parseSwitch(e.key, value, origin);
  }
}

// Never destroyed: service threads may still read the settings while the process exits. A
// replaced object is kept (readers may hold references to it) and stays reachable from here.
struct CurrentSettings {
  Mutex mutex;
  const DeploymentSettings* current GUARDED_BY(mutex) = nullptr;
  std::vector<std::unique_ptr<const DeploymentSettings>> all GUARDED_BY(mutex);

  // The vector owns the objects through pointers, so its growth moves the pointers and not the
  // settings, and earlier references hold. Each call keeps one more object until the process ends,
  // so this suits rare changes, not frequent ones.
  const DeploymentSettings& replace(DeploymentSettings settings) REQUIRES(mutex) {
    all.push_back(std::make_unique<const DeploymentSettings>(std::move(settings)));
    current = all.back().get();
    return *current;
  }
};

CurrentSettings& currentSettings() {
  static auto* state = new CurrentSettings();
  return *state;
}

}  // namespace

DeploymentSettings DeploymentSettings::parse(const std::string& iniText,
                                             const std::string& origin) {
  DeploymentSettings s;
  std::istringstream in(iniText);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string t = trim(line);
    // Section headings are skipped like comments, so a key means the same under any section.
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
    const std::string where = origin + " line " + std::to_string(number);
    // Splits at the first "=", so a value may contain more of them: Key=ab= gives the value ab=.
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) {
      // The line itself is left out of the message, as it could hold a password.
      throw SettingsError(where + ": expected Key=Value");
    }
    const std::string key = trim(t.substr(0, eq));
    const std::string value = settingValue(trim(t.substr(eq + 1)), where);
    const Entry* found = nullptr;
    for (const Entry& e : kEntries) {
      if (sameKey(key, e.key)) found = &e;
    }
    // A misspelt key stops the parse instead of silently leaving the default in place. A key given
    // twice is no error: the later line overwrites the earlier.
    if (!found) throw SettingsError(where + ": unknown setting " + key);
    assign(s, *found, value, where);
  }
  s.sourceFile = origin;
  return s;
}

DeploymentSettings DeploymentSettings::withEnvironment(DeploymentSettings base) {
  for (const Entry& e : kEntries) {
    // The variable's value goes to assign as it stands, without the trimming, quotes and inline
    // comments of the file: a port of "80 " is refused, and quotes around a text become part of
    // it.
    if (const char* v = std::getenv(e.variable)) {
      assign(base, e, v, std::string("environment variable ") + e.variable);
    }
  }
  return base;
}

std::string DeploymentSettings::settingsFile() {
  // A path named by the variable is returned without checking that it exists, so a wrong one fails
  // in load() instead of giving way to a candidate. If the variable is set but empty, load() reads
  // no file at all.
  if (const char* path = std::getenv("TRIVODESK_CONFIG")) return path;
  for (const std::string& candidate : settingsFileCandidates()) {
    // A file that exists but cannot be read is still the one meant: load() reports it.
    if (files::exists(candidate)) return candidate;
  }
  return {};
}

DeploymentSettings DeploymentSettings::load() {
  DeploymentSettings s;
  if (const std::string path = settingsFile(); !path.empty()) {
    // Opening a folder as a stream can succeed on some platforms and leave errno unset, so it is
    // tested separately and reported with EISDIR.
    const bool folder = files::isDirectory(path);
    // The path is UTF-8 on every platform (a Windows user's folder may hold any letters).
    std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())));
    if (!in || folder) {
      throw SettingsError("cannot read the settings file " + path + ": " +
                          std::strerror(folder ? EISDIR : errno));
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) {
      throw SettingsError("cannot read the settings file " + path + ": " + std::strerror(errno));
    }
    // A bad line throws here, before the environment is applied, so a variable cannot make up for
    // a faulty entry in the file. Without a file, s keeps its defaults.
    s = parse(text.str(), path);
  }
  return withEnvironment(std::move(s));
}

bool DeploymentSettings::isAccountHostPattern(const std::string& text) {
  if (text.empty() || text.size() > 255) return false;
  for (unsigned char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':' ||
                         c == '%' || c == '/';
    if (!allowed) return false;
  }
  return true;
}

const DeploymentSettings& DeploymentSettings::current() {
  CurrentSettings& state = currentSettings();
  MutexLock lock(state.mutex);
  // Loading happens under the lock, so threads that arrive together wait and share one result. If
  // load() throws, nothing is stored and the next call tries again.
  if (!state.current) return state.replace(load());
  return *state.current;
}

// Called before the first current(), it keeps the file and the environment from being read at all.
// Later calls affect only those who ask current() again; a reference taken earlier still shows the
// old values.
void DeploymentSettings::setCurrent(const DeploymentSettings& settings) {
  CurrentSettings& state = currentSettings();
  MutexLock lock(state.mutex);
  state.replace(settings);
}

}  // namespace platform

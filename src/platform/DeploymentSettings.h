#pragma once
// The deployment settings: read once at start-up from the settings file (optional), each
// overridden by its environment variable. There are no built-in values for the secrets or the
// endpoints: an unset value is an empty string.
//
// The settings file is the one TRIVODESK_CONFIG names (set but empty: no file at all), else the
// first that exists of platform::settingsFileCandidates() (KnownFolders.h: here
// $XDG_CONFIG_HOME/trivodesk/trivodesk.conf, default ~/.config, and
// /etc/trivodesk/trivodesk.conf; on Windows TrivoDesk\trivodesk.conf in the user's local
// application data folder, then in the common application data folder), else none. A file that
// exists but cannot be read is an error.
//
//   key in the file          environment variable                  default
//   WaiterAccountPassword    TRIVODESK_WAITER_ACCOUNT_PASSWORD     (none)
//   PushServerKey            TRIVODESK_PUSH_SERVER_KEY             (none)
//   PushSendEndpoint         TRIVODESK_PUSH_SEND_ENDPOINT          (none)
//   PushImportEndpoint       TRIVODESK_PUSH_IMPORT_ENDPOINT        (none)
//   PushServiceAccountFile   TRIVODESK_PUSH_SERVICE_ACCOUNT_FILE   (none)
//   PushTokenEndpoint        TRIVODESK_PUSH_TOKEN_ENDPOINT         (none)
//   HttpPort                 TRIVODESK_HTTP_PORT                   3431
//   SocketPort               TRIVODESK_SOCKET_PORT                 20010
//   StatusPage               TRIVODESK_STATUS_PAGE                 1 (0: no /status pages)
//   DbTls                    TRIVODESK_DB_TLS                      off (preferred, required)
//   DbTlsCa                  TRIVODESK_DB_TLS_CA                   (none)
//   HttpMaxConnectionsPerAddress TRIVODESK_HTTP_MAX_CONNECTIONS_PER_ADDRESS 16
//   SocketMaxConnectionsPerAddress TRIVODESK_SOCKET_MAX_CONNECTIONS_PER_ADDRESS 5 (1..20)
//   SocketIdleTimeout        TRIVODESK_SOCKET_IDLE_TIMEOUT         300 seconds (1..86400)
//   WindowLogLines           TRIVODESK_WINDOW_LOG_LINES            5000 (100..1000000)
//   WaiterAccountHost        TRIVODESK_WAITER_ACCOUNT_HOST         %
//   LogBytesPerAddress       TRIVODESK_LOG_BYTES_PER_ADDRESS       1048576 a minute (1024..2^30)
//   DbIoTimeout              TRIVODESK_DB_IO_TIMEOUT               30 seconds (1..3600)
//
// DbTls and DbTlsCa apply to every database connection the plug-in makes (platform::db::TlsMode
// says what each mode does).
//
// File form: "Key=Value" lines, keys in any letter case; blank lines, lines starting with "#" or
// ";" and "[section]" headers are ignored. A "#" or ";" after a blank starts an inline comment
// ("HttpPort=3431  # web"); inside a value without a blank before it, it belongs to the value
// (passwords keep theirs), and a value in double quotes is taken as it stands. A malformed line,
// an unknown key, a port outside 1..65535, a DbTls other than off, preferred or required (in any
// letter case), a count outside its range (1..1000 unless the table says otherwise), a switch other
// than 1/0 (true/false, yes/no, on/off) and an account host that is not a host pattern
// (isAccountHostPattern: the host is written into the provisioning statements between quotes, so it
// may hold nothing that could end them) is a SettingsError that names the file, the line and the
// setting (never its value: some of them are secrets).
//
// Thread-safety: current() loads on first use (thread-safe) and is immutable afterwards; tests
// may replace it with setCurrent() before any reader runs.

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/Database.h"

namespace platform {

class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DeploymentSettings {
  std::string waiterAccountPassword;  // secret
  std::string pushServerKey;          // secret
  std::string pushSendEndpoint;
  std::string pushImportEndpoint;
  // The path of the push service's service account key (its contents are secret, the path is
  // not), and the URL that replaces the key file's token URI.
  std::string pushServiceAccountFile;
  std::string pushTokenEndpoint;
  std::uint16_t httpPort = 3431;
  std::uint16_t socketPort = 20010;
  bool statusPage = true;  // GET /status and /status.json on the REST port
  db::TlsMode dbTls = db::TlsMode::Off;
  std::string dbTlsCa;  // the authority file for the database server's certificate
  std::size_t httpMaxConnectionsPerAddress = 16;   // REST places one source address may hold
  std::size_t socketMaxConnectionsPerAddress = 5;  // socket channel places of one address
  std::size_t socketIdleTimeout = 300;  // seconds a socket channel connection may stay silent
  std::size_t windowLogLines = 5000;    // lines the control window's log keeps
  std::string waiterAccountHost = "%";  // host part of the phones' database account
  // Seconds one read or write of a database session may wait (db::ConnectionParams::ioTimeout).
  std::size_t dbIoTimeout = 30;
  std::string sourceFile;  // the file the values came from ("" when none)
  // Log bytes the requests of one source address may write per minute (data/LogFile.classes.h).
  std::size_t logBytesPerAddress = 1024 * 1024;

  // The settings file load() reads: the rules above; "" when there is none.
  static std::string settingsFile();

  // Reads the settings file (if any) and the environment; throws SettingsError.
  static DeploymentSettings load();
  // Parses INI text (for load() and tests); `origin` names the source in error messages.
  static DeploymentSettings parse(const std::string& iniText, const std::string& origin);
  // Applies the environment variables over `base`; throws SettingsError for a bad port.
  static DeploymentSettings withEnvironment(DeploymentSettings base);

  // Letters, digits and . - _ : % / only, 1 to 255 of them: a name, an address, a pattern with
  // "%" or "_", or an address with a netmask.
  static bool isAccountHostPattern(const std::string& text);

  static const DeploymentSettings& current();
  static void setCurrent(const DeploymentSettings& settings);
};

}  // namespace platform

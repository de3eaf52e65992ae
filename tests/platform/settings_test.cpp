// Deployment settings: the file, the environment over it, and errors that name the setting but
// never show a secret.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/DeploymentSettings.h"
#include "support/TempFolder.h"

using platform::DeploymentSettings;
using platform::SettingsError;

namespace {

// Sets an environment variable for one test.
class ScopedEnv {
 public:
  // Copies the old value before changing anything, since setenv and unsetenv may invalidate the
  // text getenv points to. A null value removes the variable, which is how a test shuts out
  // whatever the process was started with.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Runs however the test leaves the scope, by an exception too, so the next test or loop round
  // does not see this one's value.
  ~ScopedEnv() {
    if (old_.empty()) {
      ::unsetenv(name_);
    } else {
      ::setenv(name_, old_.c_str(), 1);
    }
  }

 private:
  // The pointer is kept, not the text: the name must outlive the object. The callers pass literals
  // or a table's pointers to literals.
  const char* name_;
  std::string old_;
};

// Parses empty text, so what is checked are the values a deployment gets without setting anything.
// DefaultFileLocations relies on one of them: port 3431 is its sign that no file was read.
TEST(DeploymentSettings, DefaultsHaveNoSecretsOrEndpoints) {
  DeploymentSettings s = DeploymentSettings::parse("", "test");
  EXPECT_EQ(s.waiterAccountPassword, "");
  EXPECT_EQ(s.pushServerKey, "");
  EXPECT_EQ(s.pushSendEndpoint, "");
  EXPECT_EQ(s.pushImportEndpoint, "");
  EXPECT_EQ(s.httpPort, 3431);
  EXPECT_EQ(s.socketPort, 20010);
  EXPECT_EQ(s.dbTls, platform::db::TlsMode::Off);
  EXPECT_EQ(s.dbTlsCa, "");
  EXPECT_TRUE(s.statusPage);
  EXPECT_EQ(s.socketMaxConnectionsPerAddress, 5u);
  EXPECT_EQ(s.socketIdleTimeout, 300u);
  EXPECT_EQ(s.windowLogLines, 5000u);
  // 1048576 bytes, well inside the range from 1024 to 2^30 that the next test checks for this
  // setting.
  EXPECT_EQ(s.logBytesPerAddress, 1024u * 1024u);
}

// The limits that keep one machine of the network from exhausting the process: each from the
// file and from its variable, its range's ends taken, a value outside refused with the range.
TEST(DeploymentSettings, ChannelAndWindowLimitsWithTheirRanges) {
  struct Case {
    const char* key;
    const char* variable;
    // A pointer to the field, read with .* below, so that one loop can check four settings without
    // a branch for each.
    std::size_t DeploymentSettings::*member;
    std::size_t least;
    std::size_t most;
  };
  for (const Case& c : {
           Case{"SocketMaxConnectionsPerAddress", "TRIVODESK_SOCKET_MAX_CONNECTIONS_PER_ADDRESS",
                &DeploymentSettings::socketMaxConnectionsPerAddress, 1, 20},
           Case{"SocketIdleTimeout", "TRIVODESK_SOCKET_IDLE_TIMEOUT",
                &DeploymentSettings::socketIdleTimeout, 1, 86400},
           Case{"WindowLogLines", "TRIVODESK_WINDOW_LOG_LINES", &DeploymentSettings::windowLogLines,
                100, 1000000},
           Case{"LogBytesPerAddress", "TRIVODESK_LOG_BYTES_PER_ADDRESS",
                &DeploymentSettings::logBytesPerAddress, 1024, std::size_t{1} << 30},
       }) {
    SCOPED_TRACE(c.key);
    const std::string key = std::string(c.key) + "=";
    // Both ends belong to the range: for SocketMaxConnectionsPerAddress 1 and 20 are taken, while
    // 0 and 21 are refused below.
    for (const std::size_t value : {c.least, c.most}) {
      EXPECT_EQ(DeploymentSettings::parse(key + std::to_string(value), "t").*(c.member), value);
    }
    // The smallest least is 1, so least - 1 does not wrap round. "-1" is there because a
    // conversion to an unsigned type can turn it into a huge number, "5x" because one that stops
    // at the first non-digit would read 5.
    for (const std::string& bad : {std::to_string(c.least - 1), std::to_string(c.most + 1),
                                   std::string("-1"), std::string("5x"), std::string()}) {
      try {
        DeploymentSettings::parse(key + bad, "t");
        ADD_FAILURE() << "accepted " << bad;
      } catch (const SettingsError& e) {
        // The same wording is expected for a value that is no number at all, for example "from 1
        // to 20" for "5x".
        const std::string range =
            "from " + std::to_string(c.least) + " to " + std::to_string(c.most);
        EXPECT_NE(std::string(e.what()).find(range), std::string::npos) << e.what();
      }
    }
    // A file in one of the default places may still be found; the variable set next wins over what
    // it says. Both objects end with the loop round, so the next row starts without this row's
    // variable.
    ScopedEnv config("TRIVODESK_CONFIG", nullptr);
    ScopedEnv variable(c.variable, std::to_string(c.most).c_str());
    EXPECT_EQ(DeploymentSettings::load().*(c.member), c.most);
  }
}

TEST(DeploymentSettings, ReadsTheFile) {
  // One text for several rules of the form: a section line and both kinds of comment line are
  // passed over, blanks around = are dropped, the first = alone divides key from value, and quotes
  // round the value are taken off. The # in the password stays, as no blank stands before it.
  DeploymentSettings s = DeploymentSettings::parse(
      "# deployment\n[trivodesk]\nWaiterAccountPassword = Ab1!cd2@EF3#gh\n; comment\n"
      "PushServerKey=\"key=with=equals\"\nPushSendEndpoint=https://push.example/send\n"
      "PushImportEndpoint=https://push.example/import\nHttpPort=8080\nSocketPort = 9090\n"
      "PushServiceAccountFile=/etc/trivodesk/service-account.json\n"
      "PushTokenEndpoint=https://push.example/token\n",
      "test");
  EXPECT_EQ(s.waiterAccountPassword, "Ab1!cd2@EF3#gh");
  EXPECT_EQ(s.pushServerKey, "key=with=equals");
  EXPECT_EQ(s.pushSendEndpoint, "https://push.example/send");
  EXPECT_EQ(s.pushImportEndpoint, "https://push.example/import");
  EXPECT_EQ(s.httpPort, 8080);
  EXPECT_EQ(s.socketPort, 9090);
  EXPECT_EQ(s.pushServiceAccountFile, "/etc/trivodesk/service-account.json");
  EXPECT_EQ(s.pushTokenEndpoint, "https://push.example/token");
}

TEST(DeploymentSettings, MalformedInputNamesTheSettingAndHidesSecrets) {
  struct Case {
    const char* text;
    // Text the error must contain. A line without = has no key to name, so there the line number
    // is expected instead.
    const char* mentions;
  };
  // The ports fail at both ends, 0 and 65536, one more than 16 bits hold. DbTls refuses "on",
  // although StatusPage takes that word, because it names a mode and is no switch.
  for (const Case& c :
       {Case{"HttpPort=0", "HttpPort"}, Case{"SocketPort=65536", "SocketPort"},
        Case{"HttpPort=80x", "HttpPort"}, Case{"NoSuchKey=1", "NoSuchKey"},
        Case{"DbTls=on", "DbTls"}, Case{"DbTls=", "DbTls"}, Case{"StatusPage=2", "StatusPage"},
        Case{"StatusPage=", "StatusPage"}, Case{"WaiterAccountPassword", "line 1"}}) {
    try {
      DeploymentSettings::parse(c.text, "trivodesk.ini");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const SettingsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
      // The second argument of parse is the source's name as the messages give it; parse gets the
      // text itself and opens no file of that name here.
      EXPECT_NE(std::string(e.what()).find("trivodesk.ini"), std::string::npos) << e.what();
    }
  }
}

TEST(DeploymentSettings, EnvironmentOverridesTheFile) {
  // Both locale runs of this suite may run at once: a folder of this process only.
  const testsupport::TempFolder folder("trivodesk-settings");
  const std::string path = folder.string() + "/trivodesk-settings.ini";
  {
    // The inner block closes the stream, so the text is on disk before load() opens the file.
    std::ofstream out(path);
    out << "WaiterAccountPassword=fromFile\nPushServerKey=fileKey\nHttpPort=1111\n";
  }
  ScopedEnv config("TRIVODESK_CONFIG", path.c_str());
  // The password is in both places and the variable must win. The server key and the HTTP port are
  // in the file alone, the socket port and the account file in the environment alone, so one
  // load() shows all three cases.
  ScopedEnv password("TRIVODESK_WAITER_ACCOUNT_PASSWORD", "fromEnv");
  ScopedEnv port("TRIVODESK_SOCKET_PORT", "2222");
  // Unset on purpose: had the test's own environment these two variables, they would replace the
  // file's 1111 and fileKey.
  ScopedEnv http("TRIVODESK_HTTP_PORT", nullptr);
  ScopedEnv key("TRIVODESK_PUSH_SERVER_KEY", nullptr);
  ScopedEnv account("TRIVODESK_PUSH_SERVICE_ACCOUNT_FILE", "/run/secrets/push.json");
  DeploymentSettings s = DeploymentSettings::load();
  EXPECT_EQ(s.pushServiceAccountFile, "/run/secrets/push.json");
  EXPECT_EQ(s.waiterAccountPassword, "fromEnv");
  EXPECT_EQ(s.pushServerKey, "fileKey");
  EXPECT_EQ(s.httpPort, 1111);
  EXPECT_EQ(s.socketPort, 2222);
}

TEST(DeploymentSettings, DatabaseTlsFromTheFileAndTheEnvironment) {
  using platform::db::TlsMode;
  struct Case {
    const char* file;
    const char* tls;  // TRIVODESK_DB_TLS, null: unset
    const char* ca;   // TRIVODESK_DB_TLS_CA, null: unset
    TlsMode mode;
    const char* caFile;
  };
  // The mode is read in any letter case from either source. In the fifth row the variables replace
  // both settings, each on its own: the CA path is taken from the environment even though the mode
  // becomes off.
  const Case cases[] = {
      {"", nullptr, nullptr, TlsMode::Off, ""},
      {"DbTls=preferred\n", nullptr, nullptr, TlsMode::Preferred, ""},
      {"DbTls=Required\nDbTlsCa=/etc/pos/ca.pem\n", nullptr, nullptr, TlsMode::Required,
       "/etc/pos/ca.pem"},
      {"DbTls=required\nDbTlsCa=/etc/pos/ca.pem\n", "off", "/srv/ca.pem", TlsMode::Off,
       "/srv/ca.pem"},
      {"", "REQUIRED", nullptr, TlsMode::Required, ""},
  };
  // Both locale runs of this suite may run at once: a folder of this process only.
  const testsupport::TempFolder folder("trivodesk-tls");
  const std::string path = folder.string() + "/trivodesk-tls.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    {
      std::ofstream out(path);
      out << c.file;
    }
    // Declared inside the loop, so each row's variables are put back before the next. A null in
    // the row unsets the variable and leaves the file's value in force.
    ScopedEnv config("TRIVODESK_CONFIG", path.c_str());
    ScopedEnv tls("TRIVODESK_DB_TLS", c.tls);
    ScopedEnv ca("TRIVODESK_DB_TLS_CA", c.ca);
    const DeploymentSettings s = DeploymentSettings::load();
    EXPECT_EQ(s.dbTls, c.mode);
    EXPECT_EQ(s.dbTlsCa, c.caFile);
  }
  ScopedEnv config("TRIVODESK_CONFIG", nullptr);
  ScopedEnv tls("TRIVODESK_DB_TLS", "yes");
  try {
    DeploymentSettings::load();
    ADD_FAILURE() << "accepted DbTls=yes";
  } catch (const SettingsError& e) {
    // The message must name the variable, not the file's key DbTls, so that whoever reads it looks
    // for the mistake in the environment.
    EXPECT_NE(std::string(e.what()).find("TRIVODESK_DB_TLS"), std::string::npos) << e.what();
  }
}

TEST(DeploymentSettings, StatusPageSwitchFromTheFileAndTheEnvironment) {
  struct Case {
    const char* text;
    bool on;
  };
  // Three pairs of words and digits count as a switch, in any letter case; "2" and an empty value
  // are refused in the malformed input test above.
  for (const Case& c : {Case{"0", false}, Case{"1", true}, Case{"off", false}, Case{"On", true},
                        Case{"false", false}, Case{"YES", true}, Case{"no", false}}) {
    EXPECT_EQ(DeploymentSettings::parse(std::string("StatusPage=") + c.text, "t").statusPage, c.on)
        << c.text;
  }
  // The page is on by default, so with no file that turns it off, a variable that was ignored
  // would show up as true.
  ScopedEnv config("TRIVODESK_CONFIG", nullptr);
  ScopedEnv status("TRIVODESK_STATUS_PAGE", "0");
  EXPECT_FALSE(DeploymentSettings::load().statusPage);
}

TEST(DeploymentSettings, BadPortInTheEnvironmentNamesTheVariable) {
  ScopedEnv config("TRIVODESK_CONFIG", nullptr);
  // Not a number at all, and the error has to name the variable it came from rather than the key
  // HttpPort.
  ScopedEnv port("TRIVODESK_HTTP_PORT", "http");
  try {
    DeploymentSettings::load();
    ADD_FAILURE() << "accepted a bad port";
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("TRIVODESK_HTTP_PORT"), std::string::npos) << e.what();
  }
}

TEST(DeploymentSettings, InlineCommentsQuotesAndKeysInAnyCase) {
  struct Case {
    const char* line;
    const char* password;
  };
  // A # or ; starts a comment when a blank or a tab stands before it outside quotes. Inside quotes
  // it belongs to the value, and the closing quote is the last one: "a"b" gives a"b, with the
  // inner quote kept.
  for (const Case& c : {
           Case{"WaiterAccountPassword=Ab1#cd;2", "Ab1#cd;2"},  // no blank before: the value's own
           Case{"WaiterAccountPassword=Ab1 # the phones' account", "Ab1"},
           Case{"WaiterAccountPassword=Ab1\t; old one: Zz9", "Ab1"},
           Case{"waiteraccountpassword = Ab1", "Ab1"},
           Case{"WAITERACCOUNTPASSWORD=Ab1", "Ab1"},
           Case{"WaiterAccountPassword=\"Ab1 #2\"", "Ab1 #2"},
           Case{"WaiterAccountPassword=\"Ab1 #2\"  # quoted", "Ab1 #2"},
           Case{"WaiterAccountPassword=\"a\"b\"", "a\"b"},
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(DeploymentSettings::parse(c.line, "t").waiterAccountPassword, c.password);
  }
  const DeploymentSettings ports =
      DeploymentSettings::parse("httpPORT=3431 # web\nSocketport = 20011 ;x", "t");
  EXPECT_EQ(ports.httpPort, 3431);
  EXPECT_EQ(ports.socketPort, 20011);
  // Without a blank the # is part of the value, so the port would be "3431#web", which is no
  // number. Compare "3431 # web" above.
  EXPECT_THROW(DeploymentSettings::parse("HttpPort=3431#web", "t"), SettingsError);
  try {
    DeploymentSettings::parse("HttpPort=1\n\nWaiterAccountPassword=\"Ab1 x", "/etc/t.conf");
    ADD_FAILURE() << "accepted an open quote";
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("/etc/t.conf line 3"), std::string::npos) << e.what();
    // The start of the password was already read when the error arose; it must not be quoted in
    // the message.
    EXPECT_EQ(std::string(e.what()).find("Ab1"), std::string::npos) << e.what();
  }
}

TEST(DeploymentSettings, DefaultFileLocations) {
  // A folder of this process: the locale runs of this test may run at once.
  const std::string dir =
      ::testing::TempDir() + "/trivodesk-settings-xdg-" + std::to_string(::getpid());
  // Process ids come round again, so a run that broke off may have left a folder of this name. A
  // trivodesk.conf in it would spoil the first check, which expects none.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/trivodesk");
  // Leads the search for the user's settings away from the real home folder, so the tester's own
  // file is neither read nor touched.
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.c_str());
  // The port tells which file was read; this variable would override it in every block below.
  ScopedEnv http("TRIVODESK_HTTP_PORT", nullptr);
  {
    ScopedEnv config("TRIVODESK_CONFIG", nullptr);
    // No file in the user's folder: /etc/trivodesk/trivodesk.conf, when it exists, or none.
    const std::string none = DeploymentSettings::settingsFile();
    // Either result is right, depending on whether the machine running the test has a system-wide
    // file.
    EXPECT_TRUE(none.empty() || none == "/etc/trivodesk/trivodesk.conf") << none;
    std::ofstream(dir + "/trivodesk/trivodesk.conf") << "HttpPort=4321\n";
    EXPECT_EQ(DeploymentSettings::settingsFile(), dir + "/trivodesk/trivodesk.conf");
    EXPECT_EQ(DeploymentSettings::load().httpPort, 4321);
    EXPECT_EQ(DeploymentSettings::load().sourceFile, dir + "/trivodesk/trivodesk.conf");
  }
  {
    // TRIVODESK_CONFIG wins; set but empty, no file is read.
    const std::string other = dir + "/other.conf";
    std::ofstream(other) << "HttpPort=5432\n";
    ScopedEnv config("TRIVODESK_CONFIG", other.c_str());
    EXPECT_EQ(DeploymentSettings::load().httpPort, 5432);
  }
  {
    ScopedEnv config("TRIVODESK_CONFIG", "");
    // The user's file with 4321 is still in place, so 3431 shows that an empty variable switches
    // files off, whereas an unset one starts the search.
    EXPECT_EQ(DeploymentSettings::load().httpPort, 3431);
    EXPECT_EQ(DeploymentSettings::load().sourceFile, "");
  }
  {
    // A settings file that exists but cannot be read is an error, not a silent default.
    std::filesystem::remove(dir + "/trivodesk/trivodesk.conf");
    // A folder in the file's place cannot be read by any user. Taking away the read permission
    // would not do, as root reads such a file all the same.
    std::filesystem::create_directories(dir + "/trivodesk/trivodesk.conf");
    ScopedEnv config("TRIVODESK_CONFIG", nullptr);
    EXPECT_THROW(DeploymentSettings::load(), SettingsError);
  }
  std::filesystem::remove_all(dir);
}

TEST(DeploymentSettings, AccountHostIsAPatternThatCannotLeaveItsQuotes) {
  EXPECT_EQ(DeploymentSettings::parse("", "test").waiterAccountHost, "%");
  EXPECT_EQ(DeploymentSettings::parse("", "test").httpMaxConnectionsPerAddress, 16u);
  // Wildcards, names, IPv6 and an address with a netmask must come through unchanged.
  for (const char* host : {"%", "192.168.1.%", "127.0.0.2", "pos-1.local", "fe80::%",
                           "10.0.0.0/255.255.255.0", "phone_"}) {
    EXPECT_EQ(
        DeploymentSettings::parse(std::string("WaiterAccountHost=") + host, "t").waiterAccountHost,
        host);
  }
  // Refused are an empty host and whatever could end or escape a quoted name: quotes of each kind,
  // a backslash, a blank, a semicolon. The value with "%" in quotes and an x after it shows that
  // quotes which do not enclose the whole value stay in it and are refused.
  for (const char* host : {"", "%' OR '1", "a'@'%", "a\\", "a b", "a;b", "a`b", "\"%\"x", "a\"b"}) {
    SCOPED_TRACE(host);
    EXPECT_THROW(DeploymentSettings::parse(std::string("WaiterAccountHost=") + host, "t"),
                 SettingsError);
  }
  // Each letter is allowed by itself; it is the length of 256 that is refused.
  EXPECT_THROW(
      DeploymentSettings::parse(std::string("WaiterAccountHost=") + std::string(256, 'a'), "t"),
      SettingsError);
  {
    ScopedEnv config("TRIVODESK_CONFIG", nullptr);
    // The same check must hold for the variable, not just for the file. The block ends here so
    // that the good host below is set on a restored environment.
    ScopedEnv host("TRIVODESK_WAITER_ACCOUNT_HOST", "%'@'x");
    EXPECT_THROW(DeploymentSettings::load(), SettingsError);
  }
  ScopedEnv config("TRIVODESK_CONFIG", nullptr);
  ScopedEnv host("TRIVODESK_WAITER_ACCOUNT_HOST", "192.168.7.%");
  ScopedEnv places("TRIVODESK_HTTP_MAX_CONNECTIONS_PER_ADDRESS", "4");
  const DeploymentSettings s = DeploymentSettings::load();
  EXPECT_EQ(s.waiterAccountHost, "192.168.7.%");
  EXPECT_EQ(s.httpMaxConnectionsPerAddress, 4u);
  // One below and one above the range's ends, then text, a negative number and an empty value;
  // none may quietly become the default of 16.
  for (const char* count : {"0", "1001", "x", "-1", ""}) {
    SCOPED_TRACE(count);
    EXPECT_THROW(
        DeploymentSettings::parse(std::string("HttpMaxConnectionsPerAddress=") + count, "t"),
        SettingsError);
  }
}

TEST(DeploymentSettings, DatabaseIoTimeoutIsSecondsInItsRange) {
  EXPECT_EQ(DeploymentSettings::parse("", "t").dbIoTimeout, 30u);
  EXPECT_EQ(DeploymentSettings::parse("DbIoTimeout=3600", "t").dbIoTimeout, 3600u);
  // A unit is not understood: "30s" is refused, though 30 is the default itself.
  for (const char* seconds : {"0", "3601", "x", "-1", "", "30s"}) {
    SCOPED_TRACE(seconds);
    EXPECT_THROW(DeploymentSettings::parse(std::string("DbIoTimeout=") + seconds, "t"),
                 SettingsError);
  }
  ScopedEnv config("TRIVODESK_CONFIG", nullptr);
  ScopedEnv timeout("TRIVODESK_DB_IO_TIMEOUT", "7");
  EXPECT_EQ(DeploymentSettings::load().dbIoTimeout, 7u);
}

TEST(DeploymentSettings, MissingFileIsAnError) {
  // A path given by name has to exist. This differs from the default places, where finding no file
  // is normal and leaves the defaults.
  ScopedEnv config("TRIVODESK_CONFIG", "/nonexistent/trivodesk.ini");
  EXPECT_THROW(DeploymentSettings::load(), SettingsError);
}

}  // namespace

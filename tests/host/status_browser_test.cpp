// The status page in a real browser: headless Chromium, driven through chromedriver, loads
// /status from the host program, refreshes it from /status.json without reloading (the phone on
// the socket channel and the poller's last cycle filled in), shows the pairing code as a picture
// that reads back as the payload, and says so when the service stops answering. The screenshots
// stay in the build folder (status-page.png, status-page-offline.png).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "NotifyTestSupport.h"
#include "StatusTestSupport.h"
#include "platform/Network.h"
#include "support/DbTestEnv.h"
#include "support/FreePort.h"

namespace {

using namespace std::chrono_literals;
using statustest::Json;

// One request to 127.0.0.1:port with "Connection: close"; the whole response.
std::string HttpRequest(std::uint16_t port, const std::string& method, const std::string& path,
                        const std::string& body) {
  // A failed socket, connect or send leaves the result empty. BodyOf and Command carry that on to
  // a null answer, so callers can poll a server that is not listening yet.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The limit applies to each recv, not to the whole exchange. When it runs out, recv returns -1,
  // the loop ends and whatever has arrived is returned.
  timeval timeout{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string response;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = method + " " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it SIGPIPE
    // would end the whole test program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      // Read to the end of the body its Content-Length gives (the driver may keep the
      // connection open), or to the close.
      char buffer[65536];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        response.append(buffer, n);
        // Searched again in everything received so far, because the blank line after the headers
        // may be split between two recv calls.
        const auto end = response.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::string head = response.substr(0, end);
        // Header names may come in any case, so a lowered copy is searched and the response itself
        // stays as sent. The cast matters: tolower is undefined for negative char values.
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto length = head.find("content-length:");
        // 15 is the length of "content-length:", and stoul skips the space after it. With a
        // 60-byte head and "Content-Length: 20" the reply is complete at 60 + 4 + 20 = 84 bytes. A
        // chunked reply has no such header and is read until the close.
        if (length != std::string::npos &&
            response.size() >= end + 4 + std::stoul(head.substr(length + 15))) {
          break;
        }
      }
    }
  }
  ::close(fd);
  return response;
}

// The body of a response, chunked or not.
std::string BodyOf(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  if (end == std::string::npos) return {};
  std::string head = response.substr(0, end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string raw = response.substr(end + 4);
  if (head.find("transfer-encoding: chunked") == std::string::npos) return raw;
  std::string body;
  // Each round takes one chunk: a hexadecimal size line, the data, a line end. In
  // "5\r\nhello\r\n0\r\n\r\n" the first line ends at 1, the data starts at 3, and the next round
  // starts at 1 + 2 + 5 + 2 = 10, where size 0 ends the body.
  for (std::size_t at = 0;;) {
    const auto line = raw.find("\r\n", at);
    // A reply cut off before a size line gives the chunks gathered so far.
    if (line == std::string::npos) break;
    const std::size_t size = std::stoul(raw.substr(at, line - at), nullptr, 16);
    if (size == 0) break;
    body.append(raw, line + 2, size);
    at = line + 2 + size + 2;
  }
  return body;
}

// The driver only says that the browser ended; the browser run alone with the same arguments
// says why (a sandbox the kernel refuses, a missing library): its error lines.
std::string WhyChromiumDoesNotStart(const Json& aArgs, const std::string& aDir) {
  std::string command = "timeout 60 /usr/bin/chromium";
  for (const auto& arg : aArgs) command += " '" + arg.get<std::string>() + "'";
  command += " --dump-dom about:blank 2>&1 >/dev/null";
  std::string errors;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
      const std::string text = line;
      // D-Bus is absent in a test's session and harmless.
      if ((text.find("ERROR") != std::string::npos || text.find("FATAL") != std::string::npos ||
           text.find("rror while loading") != std::string::npos) &&
          text.find("dbus") == std::string::npos) {
        errors += text;
      }
    }
    ::pclose(pipe);
  }
  std::filesystem::remove_all(aDir + "/profile");
  return errors.empty() ? "Chromium alone started and wrote no error (see " + aDir +
                              "/chromedriver.log)"
                        : "Chromium alone: " + errors;
}

// chromedriver on a free port, and one browser session of it (ended by the destructor).
class Browser {
 public:
  explicit Browser(const std::string& aDir)
      : fPort(testsupport::freePort()),
        fDriver({"/usr/bin/chromedriver", "--port=" + std::to_string(fPort)}, {},
                aDir + "/chromedriver.log") {
    const bool up = notifytest::waitUntil(
        [&] {
          const Json status = Command("GET", "/status");
          return status.is_object() && status.value("ready", false);
        },
        30s);
    if (!up) throw std::runtime_error("chromedriver did not start");
    Json args = {"--headless",
                 "--disable-gpu",
                 "--disable-quic",
                 "--no-first-run",
                 "--disable-background-networking",
                 "--disable-component-update",
                 "--disable-sync",
                 "--window-size=1100,800",
                 "--user-data-dir=" + aDir + "/profile"};
    // The sandbox cannot run as root; everyone else keeps it.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    const Json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", "chrome"},
            {"goog:chromeOptions", {{"binary", "/usr/bin/chromium"}, {"args", args}}}}}}}};
    const Json session = Command("POST", "/session", capabilities);
    if (session.is_object()) fSession = session.value("sessionId", "");
    if (fSession.empty()) {
      const std::string said = session.is_object() && session.contains("message")
                                   ? session["message"].get<std::string>()
                                   : session.dump();
      throw std::runtime_error("no browser session: " + said + "\n" +
                               WhyChromiumDoesNotStart(args, aDir));
    }
  }
  ~Browser() {
    if (!fSession.empty()) Command("DELETE", "/session/" + fSession);
  }

  void Open(const std::string& aUrl) { Session("POST", "/url", {{"url", aUrl}}); }
  // The script is run as a function body, so it must use "return" to give a value; without it the
  // result is null. WebDriver requires "args" even when there are none.
  Json Run(const std::string& aScript) {
    return Session("POST", "/execute/sync", {{"script", aScript}, {"args", Json::array()}});
  }
  void Screenshot(const std::string& aFile) {
    // The driver sends the PNG as base64 text. If the answer is null, get<std::string>() throws
    // and the test fails here instead of writing an empty picture.
    const Json picture = Session("GET", "/screenshot");
    std::ofstream(aFile, std::ios::binary) << statustest::decodeBase64(picture.get<std::string>());
  }

 private:
  // The "value" of the answer (null when there is none).
  Json Command(const std::string& aMethod, const std::string& aPath, const Json& aBody = nullptr) {
    // WebDriver expects a JSON object with every POST, so a missing body is sent as "{}"; GET and
    // DELETE go out with an empty one.
    const std::string body = aBody.is_null() ? (aMethod == "POST" ? "{}" : "") : aBody.dump();
    const Json answer =
        Json::parse(BodyOf(HttpRequest(fPort, aMethod, aPath, body)), nullptr, false);
    // With exceptions turned off, parse marks bad JSON, including an empty reply, as discarded.
    // contains() is false for anything but an object, so this also covers other JSON values.
    if (answer.is_discarded() || !answer.contains("value")) return nullptr;
    return answer["value"];
  }
  Json Session(const std::string& aMethod, const std::string& aPath, const Json& aBody = nullptr) {
    return Command(aMethod, "/session/" + fSession + aPath, aBody);
  }

  // Must stay ahead of fDriver: members are initialised in declaration order, and the driver's
  // command line uses the port.
  std::uint16_t fPort;
  hosttest::TProcess fDriver;
  std::string fSession;
};

class StatusBrowserTest : public testsupport::PosDbTest {
 protected:
  void SetUp() override {
    PosDbTest::SetUp();
    // The process id keeps runs at the same time apart. The host program gets this directory as
    // HOME, and the logs and the browser profile go into it as well.
    dir = ::testing::TempDir() + "status-browser-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir + "/Downloads");
  }
  // The host and browser are locals of the test body, so they are destroyed before their directory
  // is removed.
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

TEST_F(StatusBrowserTest, PageRefreshesShowsThePairingCodeAndSaysWhenTheServiceStops) {
  const auto& p = db().params();
  // These objects live to the end of the test body, so the ports stay reserved while the host uses
  // them.
  const hosttest::TReservedPort httpReserved, socketReserved;
  const std::uint16_t httpPort = httpReserved.port();
  const std::uint16_t socketPort = socketReserved.port();
  const auto started = statustest::startHost(
      {TRIVODESK_HOST_PROGRAM, "--db-host", p.host, "--db-name", p.database, "--db-port",
       std::to_string(p.port), "--db-user", p.user, "--wp-id", "3", "--emp-id", "17"},
      [&](std::uint16_t aHttp, std::uint16_t aSocket) {
        return std::vector<std::string>{"TRIVODESK_DB_PASSWORD=" + p.password,
                                        "TRIVODESK_HTTP_PORT=" + std::to_string(aHttp),
                                        "TRIVODESK_SOCKET_PORT=" + std::to_string(aSocket),
                                        "QT_QPA_PLATFORM=offscreen",
                                        "HOME=" + dir,
                                        "XDG_CONFIG_HOME=" + dir};
      },
      dir + "/host.txt", httpPort, socketPort);
  hosttest::TProcess& host = *started;
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.WaitFor("Serving")) << host.Output();
  // The parts are joined without a separator, with the 3 and 17 given to --wp-id and --emp-id
  // above. firstLocalIPv4 may give an empty address; the payload then starts at "WpId".
  const std::string payload = platform::firstLocalIPv4() + "WpId=3EmpId=17";
  // Stays connected until the test ends, since the page is expected to show one phone. The wait
  // makes sure the host has counted it before the browser opens.
  notifytest::LineClient phone(socketPort);
  ASSERT_TRUE(notifytest::waitUntil(
      [&] { return statustest::statusJson(httpPort)["phones"]["socketConnected"] == 1; }));

  Browser browser(dir);
  browser.Open("http://127.0.0.1:" + std::to_string(httpPort) + "/status");
  // Two answers of /status.json rendered: the page refreshed itself without reloading.
  const std::string facts =
      "var t = function (id) { return document.getElementById(id).textContent; };"
      "return { refreshes: Number(document.body.getAttribute('data-refreshes')),"
      " phones: t('socket-phones'), poller: t('poller-time'), outcome: t('poller-outcome'),"
      " payload: t('pairing-payload'), offline: document.body.classList.contains('offline'),"
      " banner: t('offline'), image: document.getElementById('pairing-image').src,"
      " imageWidth: document.getElementById('pairing-image').naturalWidth };";
  // Declared outside the lambda so that a failed wait can print the last state seen.
  Json seen;
  ASSERT_TRUE(notifytest::waitUntil(
      [&] {
        seen = browser.Run(facts);
        // rfind with position 0 matches only at the start, so the outcome may have more text after
        // "успешно".
        return seen.is_object() && seen["refreshes"].get<int>() >= 2 &&
               seen["outcome"].get<std::string>().rfind("успешно", 0) == 0;
      },
      40s))
      << seen.dump() << host.Output();
  EXPECT_EQ(seen["phones"], "1");
  // A time of the last cycle ("25.12.2026, 07:48:21 (2 с назад)"), not a placeholder.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(seen["poller"].get<std::string>()[0])))
      << seen["poller"];
  EXPECT_EQ(seen["payload"], payload);
  EXPECT_FALSE(seen["offline"]);
  // naturalWidth is 0 when a picture has not loaded or cannot be decoded, even though its src is
  // set.
  EXPECT_GT(seen["imageWidth"].get<int>(), 0);

  const std::string shot = std::string(TRIVODESK_TEST_OUTPUT_DIR) + "/status-page.png";
  browser.Screenshot(shot);
  std::cout << "screenshot: " << shot << "\n";
  // Reading the screenshot proves the code is legible as drawn on the page; the check after it
  // reads the image data alone.
  EXPECT_EQ(statustest::readCodes(shot), payload) << "the code on the screen";
  ASSERT_TRUE(statustest::writeDataUrl(seen["image"], dir + "/pairing.png"));
  EXPECT_EQ(statustest::readCodes(dir + "/pairing.png"), payload) << "the page's picture";

  // The service ends: the page says plainly that it does not answer.
  host.Signal(SIGTERM);
  // Waiting for the exit first means the offline state below is met with the service really gone,
  // and 0 shows that SIGTERM ends it in an orderly way.
  EXPECT_EQ(host.Wait(), 0);
  ASSERT_TRUE(notifytest::waitUntil(
      [&] {
        // The page is not opened again: the script runs in the document loaded earlier, which has
        // to notice the failed refresh by itself.
        seen = browser.Run(facts);
        return seen.is_object() && seen["offline"] == true;
      },
      20s))
      << seen.dump();
  // textContent also returns hidden text, so the banner's words alone would not prove the state;
  // the wait on the "offline" class does.
  EXPECT_NE(seen["banner"].get<std::string>().find("не отвечает"), std::string::npos)
      << seen["banner"];
  browser.Screenshot(std::string(TRIVODESK_TEST_OUTPUT_DIR) + "/status-page-offline.png");
}

}  // namespace

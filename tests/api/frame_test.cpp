// The REST frame without sockets: paths, segment decoding, verbs, arguments, the envelope, errors
// and sessions, over a catalogue of stand-in methods with the argument kinds of real ones.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/MethodCatalogue.h"
#include "api/RequestContext.h"
#include "api/uClassServerWaiter.h"
#include "api/uDMWeb.h"
#include "data/HostParams.h"

using platform::http::Request;
using platform::http::Response;

namespace {

using TArgs = std::vector<TArgValue>;
// Short names that keep the argument lists in StandInMethods() readable, such as {I, S, I, I, I}.
const TArgKind I = TArgKind::Integer;
const TArgKind S = TArgKind::String;

// Counts the calls that go through Entry(). TestConnect is bound by MakeMethod and is not counted,
// so a test that must prove that no method ran has to request a method made by Entry().
std::atomic<int> gCalls{0};
// What the stand-in "Slow" does while it runs (the test's clock moves on).
std::function<void()> gDuringSlowCall;

// Builds a catalogue entry whose callable counts the call and then runs the given body with the
// decoded arguments.
TMethodEntry Entry(std::string aName, std::vector<TArgKind> aKinds,
                   std::function<TMethodResult(const TArgs&)> aBody) {
  return TMethodEntry{std::move(aName), std::move(aKinds),
                      [body = std::move(aBody)](const TArgs& aArgs) {
                        // Counted before the body runs, so a body that throws counts as a call
                        // too.
                        ++gCalls;
                        return body(aArgs);
                      }};
}

// at() throws on a missing argument and std::get on one of another kind, so a wrong argument list
// shows up as an error answer and not as a made-up value.
int Int(const TArgs& a, std::size_t i) { return std::get<std::int32_t>(a.at(i)); }
std::string Str(const TArgs& a, std::size_t i) { return std::get<std::string>(a.at(i)); }

// The methods return what they were given, or a value derived from it, so that a response body
// shows how the frame decoded and ordered the arguments. The rest produce the different kinds of
// result, an exception, or a mark on the session.
TMethodList StandInMethods() {
  TMethodList list;
  list.push_back(MakeMethod<&TServerWaiterClass::TestConnect>(TheServerWaiter(), "TestConnect"));
  list.push_back(Entry("GetMeasurement", {I}, [](const TArgs& a) { return Int(a, 0); }));
  list.push_back(Entry("GetOrder", {S}, [](const TArgs& a) { return Str(a, 0); }));
  // Returns its five arguments as one array. The envelope adds its own brackets, hence the double
  // ones in the expected [[1,"x",0,0,0]].
  list.push_back(Entry("GetServicePercent", {I, S, I, I, I}, [](const TArgs& a) {
    return TJSONObject::array({Int(a, 0), Str(a, 1), Int(a, 2), Int(a, 3), Int(a, 4)});
  }));
  // TNoResult leaves the result array empty, [], whereas the nullptr of GetNothing is a value and
  // gives [null].
  list.push_back(Entry("ActualOrderServicePercent", {I}, [](auto&) { return TNoResult{}; }));
  list.push_back(Entry("checkIdOrder", {I}, [](const TArgs& a) { return Int(a, 0) > 0; }));
  list.push_back(Entry("GetNothing", {}, [](auto&) { return nullptr; }));
  list.push_back(Entry("GetObject", {}, [](auto&) {
    TJSONObject o;
    o["z"] = "1";
    o["a"] = TJSONObject::array({"Привет", "\x01"});
    return o;
  }));
  // Answers with the length of its argument in bytes, which is enough to tell which text arrived:
  // "abc" gives 3, and the object {"a":1} arrives as its JSON text and gives 7.
  list.push_back(Entry("SaveOrder", {S},
                       [](const TArgs& a) { return static_cast<std::int32_t>(Str(a, 0).size()); }));
  // POST, PUT and DELETE put update, accept and cancel before an unquoted method name. Each
  // variant answers with its own prefix, so the response tells which one the verb selected.
  for (const char* prefix : {"update", "accept", "cancel"}) {
    list.push_back(Entry(std::string(prefix) + "GetOrder", {S}, [prefix](const TArgs& a) {
      return std::string(prefix) + ":" + Str(a, 0);
    }));
  }
  // The quotes in the message check that error texts are escaped inside the JSON answer.
  list.push_back(
      Entry("Fails", {}, [](auto&) -> TMethodResult { throw std::runtime_error("boom \"x\""); }));
  list.push_back(Entry("MarksClose", {}, [](auto&) {
    TRequestContext::current().markCloseSession();
    return std::string("x");
  }));
  // The mark is set before the exception, so the test can see that a failing call still closes its
  // session.
  list.push_back(Entry("MarksCloseThenFails", {}, [](auto&) -> TMethodResult {
    TRequestContext::current().markCloseSession();
    throw std::runtime_error("failed after the mark");
  }));
  // Runs the hook if a test has set one, which lets time pass in the middle of a call without a
  // real wait.
  list.push_back(Entry("Slow", {}, [](auto&) {
    if (gDuringSlowCall) gDuringSlowCall();
    return true;
  }));
  // A method that calls a marking method closes its session as well.
  list.push_back(
      Entry("CallsGetDBHost", {}, [](auto&) { return TheServerWaiter().GetDBHost() + "!"; }));
  return list;
}

// Drives a TDMWeb directly with requests built in memory and with a clock that the test moves by
// hand. The catalogue is shared by the suite, while each test gets its own frame and so starts
// without sessions.
class FrameTest : public ::testing::Test {
 protected:
  // The parameters are static because SetHostParamsSource() is given their address, which has to
  // stay valid after this function returns. "db.local" is the host that CallsGetDBHost is expected
  // to report.
  static void SetUpTestSuite() {
    THostParams host;
    host.Fhost = "db.local";
    static TFixedHostParams params(host);
    SetHostParamsSource(&params);
    sCatalogue = new TMethodCatalogue(StandInMethods());
  }
  static void TearDownTestSuite() {
    SetHostParamsSource(nullptr);
    delete sCatalogue;
  }

  // The timeout of 1200 ms is the figure SessionOf() requires in the header. The lambda loads fNow
  // at each call, so Advance() takes effect at once on the frame already built.
  FrameTest()
      : fWeb(*sCatalogue, TDMWebOptions{std::chrono::milliseconds(1200), [this] { return fNow.load(); }}) {
  }

  // Passes the request as an lvalue, so the frame cannot take the body out of it; WireCases covers
  // the moved request separately.
  Response Send(const std::string& aVerb, const std::string& aTarget, const std::string& aBody = {},
                std::vector<platform::http::Header> aHeaders = {}) {
    Request request;
    request.method = aVerb;
    request.target = aTarget;
    request.body = aBody;
    request.headers = std::move(aHeaders);
    return fWeb.HandleRequest(request);
  }
  Response Get(const std::string& aTarget, std::vector<platform::http::Header> aHeaders = {}) {
    return Send("GET", aTarget, {}, std::move(aHeaders));
  }
  // Returns the id of a newly opened session, or an empty string unless the whole header has the
  // expected form. From "dssession=1.2.3,dssessionexpires=1200" it returns "1.2.3". A test that
  // asserts a non-empty id therefore checks the format of the header as well.
  static std::string SessionOf(const Response& aResponse) {
    static const std::regex form(R"(dssession=(\d+\.\d+\.\d+),dssessionexpires=1200)");
    std::smatch m;
    const std::string pragma = aResponse.header("Pragma");
    return std::regex_match(pragma, m, form) ? m[1].str() : std::string();
  }
  static std::vector<platform::http::Header> WithSession(const std::string& aId) {
    return {{"Pragma", "dssession=" + aId}};
  }
  // The store's sweeper reads the clock from its own thread.
  void Advance(int aMs) { fNow.store(fNow.load() + std::chrono::milliseconds(aMs)); }

  static TMethodCatalogue* sCatalogue;
  // Atomic because the test and the sweeper use it from different threads. Advance() loads and
  // then stores in two steps, which is correct as long as one thread at a time moves the clock.
  std::atomic<std::chrono::steady_clock::time_point> fNow{
      std::chrono::steady_clock::time_point(std::chrono::hours(1))};
  // Must stay declared after fNow: members are built in order and destroyed in reverse, so the
  // frame, whose clock lambda reads fNow, is gone before fNow is.
  TDMWeb fWeb;
};
TMethodCatalogue* FrameTest::sCatalogue = nullptr;

// One request and the answer it must get, compared exactly, so a change in wording, spacing or
// escaping of a response fails the row.
struct WireCase {
  const char* verb;
  const char* target;  // below /datasnap/rest/TServerWaiterClass/ unless it starts with "/"
  // Body values fill the arguments that the path left open. With "1" in the path and ["s",3,null]
  // in the body, GetServicePercent gets 1, "s", 3, null and a missing fifth, hence
  // [[1,"s",3,0,0]]. When the path has filled them all, the body value is not used: SaveOrder/xyzw
  // with the body "abc" gives 4, not 3.
  const char* body;
  int status;
  const char* response;  // the exact body
};

// The slash rows follow from dropping one trailing "/". GetMeasurement/ is left with no segment,
// so the argument is null and becomes 0. GetMeasurement// is left with one empty segment, which is
// no integer and is refused, while for the String argument of GetOrder// it is simply the empty
// text. "null" in lower case is the null argument; "NULL" is ordinary text for a String. An
// encoded slash stays inside its segment, because decoding comes after the split.
const WireCase kWireCases[] = {
    // Paths: both leading segments without regard to case; one trailing "/" adds no segment.
    {"GET", "TestConnect", "", 200, R"({"result":[true]})"},
    {"GET", "TestConnect/", "", 200, R"({"result":[true]})"},
    {"GET", "/DataSnap/REST/TServerWaiterClass/TestConnect", "", 200, R"({"result":[true]})"},
    {"GET", "TestConnect?foo=bar", "", 200, R"({"result":[true]})"},
    {"GET", "/datasnap/json/TServerWaiterClass/TestConnect", "", 501,
     "Specified protocol in request /datasnap/json/TServerWaiterClass/TestConnect is not "
     "supported. Current supported protocols are: rest, json, tunnel"},
    {"GET", "/datasnap", "", 501,
     "Specified protocol in request /datasnap is not supported. Current supported protocols are: "
     "rest, json, tunnel"},
    {"GET", "/", "", 404, "Not Found"},
    {"GET", "/index.html", "", 404, "Not Found"},
    {"GET", "/datasnapx/rest/TServerWaiterClass/TestConnect", "", 404, "Not Found"},
    {"GET", "/datasnap/rest", "", 500,
     R"({"error":"Invalid request format. /className/methodName and eventual parameters expected."})"},
    {"GET", "/datasnap/rest/", "", 500,
     R"({"error":"Invalid request format. /className/methodName and eventual parameters expected."})"},
    {"GET", "/datasnap/rest/TServerWaiterClass/", "", 500,
     R"({"error":"Invalid request format. /className/methodName and eventual parameters expected."})"},
    {"GET", "/datasnap/rest//TestConnect", "", 500,
     R"({"error":"Invalid request format. /className/methodName and eventual parameters expected."})"},
    // Method lookup: exact names.
    {"GET", "Nope", "", 500,
     R"({"error":"TServerWaiterClass.Nope method not found in the server method list"})"},
    {"GET", "testconnect", "", 500,
     R"({"error":"TServerWaiterClass.testconnect method not found in the server method list"})"},
    {"GET", "/datasnap/rest/TOther/TestConnect", "", 500,
     R"({"error":"TOther.TestConnect method not found in the server method list"})"},
    // Integer arguments.
    {"GET", "GetMeasurement/42/", "", 200, R"({"result":[42]})"},
    {"GET", "GetMeasurement", "", 200, R"({"result":[0]})"},
    {"GET", "GetMeasurement/", "", 200, R"({"result":[0]})"},
    {"GET", "GetMeasurement/null", "", 200, R"({"result":[0]})"},
    {"GET", "GetMeasurement/TRUE", "", 200, R"({"result":[1]})"},
    {"GET", "GetMeasurement/fAlSe", "", 200, R"({"result":[0]})"},
    {"GET", "GetMeasurement/-2147483648", "", 200, R"({"result":[-2147483648]})"},
    {"GET", "GetMeasurement/+7", "", 200, R"({"result":[7]})"},
    {"GET", "GetMeasurement/%35", "", 200, R"({"result":[5]})"},
    {"GET", "GetMeasurement/abc", "", 500, R"({"error":"'abc' is not a valid integer value"})"},
    {"GET", "GetMeasurement/12a", "", 500, R"({"error":"'12a' is not a valid integer value"})"},
    {"GET", "GetMeasurement/%205", "", 500, R"({"error":"' 5' is not a valid integer value"})"},
    {"GET", "GetMeasurement//", "", 500, R"({"error":"'' is not a valid integer value"})"},
    {"GET", "GetMeasurement/-", "", 500, R"({"error":"'-' is not a valid integer value"})"},
    {"GET", "GetMeasurement/2147483648", "", 500,
     R"~({"error":"'2147483648' is out of the Integer range (-2147483648 to 2147483647)"})~"},
    {"GET", "GetMeasurement/99999999999999999999999", "", 500,
     R"~({"error":"'99999999999999999999999' is out of the Integer range (-2147483648 to 2147483647)"})~"},
    // Surplus segments: counted after the split, before decoding.
    {"GET", "GetMeasurement/5/6", "", 500,
     R"({"error":"Server method TServerWaiterClass.GetMeasurement consumed only 1 input parameters out of 2. Either call with more parameters or change method definition."})"},
    {"GET", "GetMeasurement/5/6/", "", 500,
     R"({"error":"Server method TServerWaiterClass.GetMeasurement consumed only 1 input parameters out of 2. Either call with more parameters or change method definition."})"},
    {"GET", "TestConnect/x", "", 500,
     R"({"error":"Server method TServerWaiterClass.TestConnect consumed only 0 input parameters out of 1. Either call with more parameters or change method definition."})"},
    {"GET", "GetOrder/a%2Fb/c", "", 500,
     R"({"error":"Server method TServerWaiterClass.GetOrder consumed only 1 input parameters out of 2. Either call with more parameters or change method definition."})"},
    // String arguments and decoding.
    {"GET", "GetOrder", "", 200, R"({"result":[""]})"},
    {"GET", "GetOrder/null", "", 200, R"({"result":[""]})"},
    {"GET", "GetOrder/NULL", "", 200, R"({"result":["NULL"]})"},
    {"GET", "GetOrder//", "", 200, R"({"result":[""]})"},
    {"GET", "GetOrder/a/", "", 200, R"({"result":["a"]})"},
    {"GET", "GetOrder/eyJh%2FIjoi+w%3D%3D", "", 200, R"({"result":["eyJh/Ijoi+w=="]})"},
    {"GET", "GetOrder/100%25", "", 200, R"({"result":["100%"]})"},
    {"GET", "GetOrder/%D0%9F%u0440", "", 200, R"({"result":["\u041F\u0440"]})"},
    {"GET", "GetOrder/%uD83D%uDE00", "", 200, R"({"result":["\uD83D\uDE00"]})"},
    {"GET", "GetOrder/%F0%9F%98%80", "", 200, R"({"result":["\uD83D\uDE00"]})"},
    {"GET", "GetOrder/%uD83Dx", "", 200, R"({"result":["\uFFFDx"]})"},
    {"GET", "GetOrder/%FF", "", 200, R"({"result":["\uFFFD"]})"},
    {"GET", "GetOrder/a%zzb%4", "", 200, R"({"result":["azzb4"]})"},
    {"GET", "GetOrder/%u12G4%", "", 200, R"({"result":["u12G4"]})"},
    {"GET", "GetOrder/%01%09%0A%1F%22%5C%7F/", "", 200,
     "{\"result\":[\"\\u0001\\u0009\\u000A\\u001F\\\"\\\\\x7f\"]}"},
    // Several arguments, the missing ones null.
    {"GET", "GetServicePercent/1/x/", "", 200, R"({"result":[[1,"x",0,0,0]]})"},
    {"GET", "GetServicePercent/1/null/3/4/5", "", 200, R"({"result":[[1,"",3,4,5]]})"},
    // Results.
    {"GET", "ActualOrderServicePercent/5", "", 200, R"({"result":[]})"},
    {"GET", "GetNothing", "", 200, R"({"result":[null]})"},
    {"GET", "checkIdOrder/1", "", 200, R"({"result":[true]})"},
    {"GET", "checkIdOrder/0", "", 200, R"({"result":[false]})"},
    {"GET", "GetObject", "", 200,
     R"({"result":[{"z":"1","a":["\u041F\u0440\u0438\u0432\u0435\u0442","\u0001"]}]})"},
    {"GET", "Fails", "", 500, R"({"error":"boom \"x\""})"},
    // Verbs: prefixes, and a quoted name called as it stands.
    {"POST", "SaveOrder", R"("abc")", 500,
     R"({"error":"TServerWaiterClass.updateSaveOrder method not found in the server method list"})"},
    {"POST", "%22SaveOrder%22", R"("abc")", 200, R"({"result":[3]})"},
    {"POST", "%22SaveOrder%22/", R"({"_parameters":["abcd"]})", 200, R"({"result":[4]})"},
    {"POST", "'SaveOrder'", R"("ab")", 200, R"({"result":[2]})"},
    {"POST", "%27SaveOrder%27", R"({"a":1})", 200, R"({"result":[7]})"},
    {"POST", "%22SaveOrder%22/xyzw", R"("abc")", 200, R"({"result":[4]})"},
    {"POST", "%22SaveOrder%22", "{not json", 500,
     R"({"error":"Message content is not a valid JSON value."})"},
    {"POST", "%22GetMeasurement%22", "5", 200, R"({"result":[5]})"},
    {"POST", "%22GetMeasurement%22", R"("7")", 200, R"({"result":[7]})"},
    {"POST", "%22GetMeasurement%22", "true", 200, R"({"result":[1]})"},
    {"POST", "%22GetMeasurement%22", "2.5", 500,
     R"({"error":"'2.5' is not a valid integer value"})"},
    {"POST", "%22GetServicePercent%22/1", R"({"_parameters":["s",3,null]})", 200,
     R"({"result":[[1,"s",3,0,0]]})"},
    // A string body, read in place when it is plain ASCII with one-letter escapes, else by the
    // JSON reader: the same argument either way, and the same refusals.
    {"POST", "%22GetOrder%22", R"("a\/b\"c\\d\n\t")", 200,
     R"({"result":["a/b\"c\\d\u000A\u0009"]})"},
    {"POST", "%22GetOrder%22", " \"ab\" \r\n", 200, R"({"result":["ab"]})"},
    {"POST", "%22GetOrder%22", R"("\u0041\u00e9")", 200, R"({"result":["A\u00E9"]})"},
    {"POST", "%22GetOrder%22", "\"\xD0\xA1\"", 200, R"({"result":["\u0421"]})"},
    {"POST", "%22GetOrder%22", R"("ab" "c")", 500,
     R"({"error":"Message content is not a valid JSON value."})"},
    {"POST", "%22GetOrder%22", R"("ab)", 500,
     R"({"error":"Message content is not a valid JSON value."})"},
    {"POST", "%22GetOrder%22", R"("a\q")", 500,
     R"({"error":"Message content is not a valid JSON value."})"},
    {"POST", "%22GetOrder%22", "\"a\x01\"", 500,
     R"({"error":"Message content is not a valid JSON value."})"},
    {"POST", "GetOrder/x", "", 200, R"({"result":["update:x"]})"},
    {"PUT", "GetOrder/x", "", 201, R"({"result":["accept:x"]})"},
    {"DELETE", "GetOrder/x", "", 200, R"({"result":["cancel:x"]})"},
    {"PUT", "%22checkIdOrder%22/1", "", 201, R"({"result":[true]})"},
    {"DELETE", "'TestConnect'", "", 200, R"({"result":[true]})"},
    {"GET", "%22GetOrder%22/q", "", 200, R"({"result":["q"]})"},
    {"PATCH", "TestConnect", "", 501,
     "Command PATCH in request is not supported. Accepted commands are: GET, POST, PUT and "
     "DELETE"},
};

// Sends each row twice, as an lvalue and as a moved request. The methods called keep no state that
// changes their answers, so both must give the same body. No row carries a session id, so the rows
// do not depend on one another.
TEST_F(FrameTest, WireCases) {
  for (const WireCase& c : kWireCases) {
    std::string target = c.target;
    // A target with a leading "/" is complete and goes out unchanged; the others are method paths
    // below the class.
    if (target.empty() || target[0] != '/') target = "/datasnap/rest/TServerWaiterClass/" + target;
    // Names the row in a failure message, since the checks below share the same source lines for
    // the whole table.
    SCOPED_TRACE(std::string(c.verb) + " " + target);
    const Response r = Send(c.verb, target, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.response);
    // The server hands the frame its request to take the body from: the same answer.
    Request taken{c.verb, target, {}, c.body};
    EXPECT_EQ(fWeb.HandleRequest(std::move(taken)).body, c.response);
    // The 404 and 501 answers carry plain text, so the JSON type is required just for the statuses
    // whose body is an envelope or an error object. 201 is the success status of PUT.
    if (r.status == 200 || r.status == 201 || r.status == 500) {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    // Read as unsigned char: with a signed char, bytes from 128 up would be negative and pass the
    // comparison. The frame has to escape whatever is not ASCII.
    for (unsigned char ch : r.body) EXPECT_LT(ch, 128);
  }
}

// WireCases compares status and body but not the reason phrase, which must carry the same
// explanation for a refused verb.
TEST_F(FrameTest, UnsupportedVerbNamesItselfInTheReason) {
  const Response r = Send("OPTIONS", "/datasnap/rest/TServerWaiterClass/TestConnect");
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(r.reason,
            "Command OPTIONS in request is not supported. Accepted commands are: GET, POST, PUT "
            "and DELETE");
  EXPECT_TRUE(r.header("Pragma").empty());  // no session for a refused request
}

// Follows one session along the test's clock: opened at 0, used at 1000 and at 2199, then left
// idle until 3399. Every accepted request restarts the 1200 ms.
TEST_F(FrameTest, NewSessionAnswersWithPragmaAndLastsFromLastActivity) {
  const Response first = Get("/datasnap/rest/TServerWaiterClass/TestConnect");
  const std::string id = SessionOf(first);
  // Stops here on failure, since the requests below would be pointless with an empty id. The
  // header is printed to show which form it had instead.
  ASSERT_FALSE(id.empty()) << first.header("Pragma");

  Advance(1000);
  Response again = Get("/datasnap/rest/TServerWaiterClass/TestConnect", WithSession(id));
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.header("Pragma").empty());  // a known session gets no new one
  Advance(1199);  // 2199 ms after opening, 1199 after the last activity
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/TestConnect", WithSession(id)).status, 200);

  // The limit itself already counts as expired: 1199 ms idle was accepted above, 1200 is not.
  Advance(1200);
  // GetOrder is requested next, and not TestConnect, because its calls are counted by gCalls.
  const int calls = gCalls.load();
  const Response expired = Get("/datasnap/rest/TServerWaiterClass/GetOrder/a", WithSession(id));
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(expired.reason, "Session has expired");
  EXPECT_EQ(
      expired.body,
      R"({"SessionExpired":"The specified session has expired due to inactivity or was an invalid Session ID"})");
  EXPECT_EQ(expired.header("Content-Type"), "application/json");
  EXPECT_EQ(gCalls.load(), calls);  // no method was called
}

// A timeout measured from the start of a call would end a session while its own request is still
// running. The test checks this for a session that existed before the call and for one opened by
// the call.
TEST_F(FrameTest, SessionOutlivesACallLongerThanItsTimeout) {
  // The call runs 1500 ms while other requests sweep ended sessions; its end is the session's
  // last activity, so the phone may go on with the id it was given.
  gDuringSlowCall = [this] {
    Advance(1500);
    // Count() leaves out ended sessions, so it makes the store look at their age at the worst
    // moment: 1500 ms into the call, past the 1200 ms limit.
    fWeb.Sessions().Count();
  };
  const std::string known = SessionOf(Get("/datasnap/rest/TServerWaiterClass/TestConnect"));
  ASSERT_FALSE(known.empty());
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/Slow", WithSession(known)).status, 200);
  // No time has passed since the slow call ended, so the session is fresh again although the call
  // took longer than the timeout. This request is also its last activity before the second slow
  // call.
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/TestConnect", WithSession(known)).status, 200);
  // Sent without an id, so the session is opened for this request and has to survive the same 1500
  // ms before the client has even seen its id.
  const Response slowFresh = Get("/datasnap/rest/TServerWaiterClass/Slow");
  // The hook captures this test's fixture by pointer and is global, so it is cleared before the
  // fixture goes away and before the checks that need the clock to stand still.
  gDuringSlowCall = nullptr;
  const std::string fresh = SessionOf(slowFresh);
  ASSERT_FALSE(fresh.empty());
  // The first session was idle during the second call: 1500 ms since its call ended.
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/TestConnect", WithSession(known)).status, 403);
  // 2500 ms after the session was opened but 1000 after its call ended, so it is still alive.
  Advance(1000);
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/TestConnect", WithSession(fresh)).status, 200);
  Advance(1200);
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/TestConnect", WithSession(fresh)).status, 403);
  // Both sessions have ended by now, and neither may remain in the store.
  EXPECT_EQ(fWeb.Sessions().Count(), 0u);
}

TEST_F(FrameTest, DeeplyNestedBodyIsRefused) {
  // A body argument is one flat value; nesting is bounded so that no request can exhaust the
  // thread's stack while the frame reads it.
  const auto nested = [](int aDepth) {
    // Wraps the number 1 in aDepth arrays: a depth of 2 gives [[1]], and the text has 2 * aDepth +
    // 1 characters.
    return std::string(aDepth, '[') + "1" + std::string(aDepth, ']');
  };
  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string response;
  };
  const std::string tooDeep = R"({"error":"Message content is nested deeper than 64 levels."})";
  // The object and its _parameters array are two levels themselves. With nested(62) the body
  // reaches exactly 64 and is accepted; with nested(63) it reaches 65 and is refused. SaveOrder
  // receives the inner array as text, so the accepted case answers with its length, 62 + 1 + 62 =
  // 125. The depth of 200000 checks that the refusal comes before the reader has gone down that
  // far.
  const Case cases[] = {
      {"%22SaveOrder%22", nested(200000), 500, tooDeep},
      {"%22GetMeasurement%22", nested(200000), 500, tooDeep},
      {"%22SaveOrder%22", "{\"_parameters\":[" + nested(62) + "]}", 200,
       R"({"result":[)" + std::to_string(nested(62).size()) + "]}"},
      {"%22SaveOrder%22", "{\"_parameters\":[" + nested(63) + "]}", 500, tooDeep},
  };
  for (const Case& c : cases) {
    // Gives the size and not the body, which runs to 400001 characters in the deepest cases.
    SCOPED_TRACE(c.target + " " + std::to_string(c.body.size()));
    const Response r = Send("POST", "/datasnap/rest/TServerWaiterClass/" + c.target, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.response);
  }
}

TEST_F(FrameTest, SessionIdFromQueryParameterOrPragmaEntry) {
  const std::string id = SessionOf(Get("/datasnap/rest/TServerWaiterClass/TestConnect"));
  ASSERT_FALSE(id.empty());
  for (std::string query : {"?SESSIONID=", "?sessionid=", "?SID=", "?x=1&Sid="}) {
    SCOPED_TRACE(query);
    const Response r = Get("/datasnap/rest/TServerWaiterClass/TestConnect" + query + id);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.header("Pragma").empty());
  }
  const Response r = Get("/datasnap/rest/TServerWaiterClass/TestConnect",
                         {{"Pragma", "no-cache, dssession=" + id + ", dssessionexpires=1200"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.header("Pragma").empty());
  // An id the store does not know is refused like an expired one, in either place, and is not
  // replaced by a new session.
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/TestConnect?sid=1.2.3").status, 403);
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/TestConnect", WithSession("1.2.3")).status, 403);
}

// A method may mark the session for closing while it runs. The frame acts on the mark after the
// call, whether the method returned or threw, and the next request with that id is refused.
TEST_F(FrameTest, MarkedSessionIsClosedAfterTheCall) {
  struct Case {
    const char* method;
    int status;
  };
  for (const Case& c :
       {Case{"MarksClose", 200}, Case{"CallsGetDBHost", 200}, Case{"MarksCloseThenFails", 500}}) {
    SCOPED_TRACE(c.method);
    const Response r = Get(std::string("/datasnap/rest/TServerWaiterClass/") + c.method);
    EXPECT_EQ(r.status, c.status);
    // The session was opened for this request, so its id is still announced in the answer although
    // it is closed by the time the answer is read.
    const std::string id = SessionOf(r);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/TestConnect", WithSession(id)).status, 403);
  }
  // The host comes from the parameters installed in SetUpTestSuite(), and the "!" from the calling
  // method, which shows that its own result is kept.
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/CallsGetDBHost").body,
            R"({"result":["db.local!"]})");

  // An existing session is closed the same way; an unmarked call leaves it open.
  const std::string id = SessionOf(Get("/datasnap/rest/TServerWaiterClass/TestConnect"));
  // This call does not mark the session, so the 200 of the next request rests on it still being
  // open.
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/GetOrder/a", WithSession(id)).status, 200);
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/MarksClose", WithSession(id)).status, 200);
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/TestConnect", WithSession(id)).status, 403);
}

// CloseSession stands where a class name would and needs no method name after it. The frame
// answers it by itself, closing the session of the request.
TEST_F(FrameTest, CloseSessionPath) {
  const std::string id = SessionOf(Get("/datasnap/rest/TServerWaiterClass/TestConnect"));
  const int calls = gCalls.load();
  const Response closed = Get("/datasnap/rest/CloseSession/", WithSession(id));
  EXPECT_EQ(closed.status, 200);
  EXPECT_EQ(closed.body, R"({"result":[true]})");
  // The answer looks like that of a method returning true, so the counter is what shows that no
  // counted method ran.
  EXPECT_EQ(gCalls.load(), calls);
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/TestConnect", WithSession(id)).status, 403);

  // Without an id: the session opened for the request is the one closed.
  const Response fresh = Send("PUT", "/DATASNAP/rest/closesession/");
  // A successful PUT on a method gives 201, but this path answers 200 for it as well. Its name is
  // matched without regard to case, unlike method names.
  EXPECT_EQ(fresh.status, 200);
  const std::string freshId = SessionOf(fresh);
  ASSERT_FALSE(freshId.empty());
  EXPECT_EQ(Get("/datasnap/rest/TServerWaiterClass/TestConnect", WithSession(freshId)).status, 403);
}

// Opens many sessions at one instant of the test's clock, checks that their ids are distinct and
// well formed, and then lets them all end together.
TEST_F(FrameTest, EndedSessionsAreForgotten) {
  std::set<std::string> ids;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = SessionOf(Get("/datasnap/rest/TServerWaiterClass/TestConnect"));
    ASSERT_FALSE(id.empty());
    ids.insert(id);
  }
  // The set drops duplicates, so a size of 2000 means that no id was given out twice.
  EXPECT_EQ(ids.size(), 2000u);
  for (const std::string& id : ids) {
    std::size_t pos = 0;
    // Each of the three parts must be a number below 1000000. For the last part find() returns
    // npos, which makes substr() take the rest of the id; pos then wraps round to 0, but the loop
    // is over.
    for (int part = 0; part < 3; ++part) {
      const std::size_t end = id.find('.', pos);
      EXPECT_LT(std::stoul(id.substr(pos, end - pos)), 1000000u) << id;
      pos = end + 1;
    }
  }
  EXPECT_EQ(fWeb.Sessions().Count(), 2000u);
  Advance(1199);
  // Counting is not activity: it leaves the sessions' age alone, so one more millisecond ends them
  // all.
  EXPECT_EQ(fWeb.Sessions().Count(), 2000u);
  Advance(1);
  EXPECT_EQ(fWeb.Sessions().Count(), 0u);
}

// Runs the frame with its default options on the real clock, to check that the default timeout is
// 1200 ms too and that activity extends it there as well.
TEST(FrameRealClockTest, SessionEndsAfter1200Milliseconds) {
  TMethodCatalogue catalogue(
      TMethodList{MakeMethod<&TServerWaiterClass::TestConnect>(TheServerWaiter(), "TestConnect")});
  TDMWeb web(catalogue);
  Request request{"GET", "/datasnap/rest/TServerWaiterClass/TestConnect", {}, {}};
  const std::string pragma = web.HandleRequest(request).header("Pragma");
  // "dssession=" has 10 characters. In "dssession=1.2.3,dssessionexpires=1200" the comma is at 15,
  // so 15 - 10 = 5 characters are taken, "1.2.3".
  const std::string id = pragma.substr(10, pragma.find(',') - 10);
  request.headers = {{"Pragma", "dssession=" + id}};
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(web.HandleRequest(request).status, 200);
  // Idle for about 700 ms since the last request, which leaves some 500 ms to spare on a slow
  // machine, while the total since opening is past the timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // 1300 ms after opening
  EXPECT_EQ(web.HandleRequest(request).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(web.HandleRequest(request).status, 403);
}

// The liveness check is told apart by its head alone, the way the frame reads the path: what
// matches reaches TestConnect and nothing else does.
TEST(FrameReserveTest, OnlyTestConnectNeedsNoDatabase) {
  struct Case {
    const char* method;
    const char* target;
    bool noDatabase;
  };
  // Letter case is ignored in the two leading segments but counts in the class and method names;
  // one trailing "/" and the query make no difference. POST does not match because the verb turns
  // the name into updateTestConnect, and a surplus segment does not because the call would be
  // refused.
  const Case cases[] = {
      {"GET", "/datasnap/rest/TServerWaiterClass/TestConnect", true},
      {"GET", "/DataSnap/REST/TServerWaiterClass/TestConnect/", true},
      {"GET", "/datasnap/rest/TServerWaiterClass/TestConnect?SID=1.2.3", true},
      {"POST", "/datasnap/rest/TServerWaiterClass/TestConnect", false},
      {"GET", "/datasnap/rest/TServerWaiterClass/TestConnect/1", false},
      {"GET", "/datasnap/rest/TServerWaiterClass/testconnect", false},
      {"GET", "/datasnap/rest/tserverwaiterclass/TestConnect", false},
      {"GET", "/datasnap/rest/TServerWaiterClass/GetPointID", false},
      {"GET", "/datasnap/json/TServerWaiterClass/TestConnect", false},
      {"GET", "/x/datasnap/rest/TServerWaiterClass/TestConnect", false},
      {"GET", "/status.json", false},
  };
  for (const Case& c : cases) {
    // Called on the class, without a frame or a catalogue: the verb and the target are enough to
    // decide.
    EXPECT_EQ(TDMWeb::NeedsNoDatabase(c.method, c.target), c.noDatabase)
        << c.method << " " << c.target;
  }
}

TEST(DecodeSegmentTest, PlusStaysAndMalformedEscapesAreDropped) {
  // A plus sign is not turned into a space, which keeps Base64 text in a path intact.
  EXPECT_EQ(DecodeSegment("a+b%2B"), "a+b+");
  // A percent sign that starts no valid escape is dropped alone, and what follows is read afresh.
  // That is why "%%41" gives "A": the first sign goes, and %41 is then decoded.
  EXPECT_EQ(DecodeSegment("%"), "");
  EXPECT_EQ(DecodeSegment("%%41"), "A");
  // The %u form needs four hex digits and a lower-case u. Here one digit is missing, and on the
  // next line the U is a capital, so both lose just the percent sign.
  EXPECT_EQ(DecodeSegment("%u004"), "u004");
  EXPECT_EQ(DecodeSegment("%U0041"), "U0041");
  EXPECT_EQ(DecodeSegment("%u0041%42"), "AB");
  // A high surrogate followed by a low one makes one character, as in the %uD83D%uDE00 row of the
  // table. In the reverse order neither finds its partner, and each becomes U+FFFD, the bytes EF
  // BF BD.
  EXPECT_EQ(DecodeSegment("%uDE00%uD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // reversed pair
}

}  // namespace

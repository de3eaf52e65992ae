// A push to 40 Android devices the service account way, through a fake of the push service on
// loopback (one access token, then 40 messages over the kept connection), beside the same 40
// requests made directly with libcurl on one handle and one connection, against the same fake in
// the same run. The push's own cost beyond the requests is the setting, the device list and the
// message bodies.
// Needs TRIVODESK_TEST_DB_*: run it through bench/run push.
#include <curl/curl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FakeV1Service.h"
#include "data/Classes.MySql.Query.h"
#include "notify/Classes.Notification.h"
#include "notify/Classes.Push.h"
#include "platform/DeploymentSettings.h"
#include "support/BenchDb.h"
#include "support/RatioReporter.h"

namespace {

constexpr int kDevices = 40;
const char* const kDatabase = "bench_push";
const char* const kTitle = "Стол 1 (счет 12)";
const char* const kBody = "готово блюдо: Суп";

notifytest::FakeV1Service* gService = nullptr;

void prepareDatabase(platform::db::ConnectionParams& aParams) {
  benchsupport::MysqlHandle m =
      benchsupport::createPosDatabase(aParams, kDatabase, benchsupport::PosSchema::Pos);
  std::string devices =
      "INSERT INTO c_base (key_name, key_value) VALUES ('waiter_local_notification', '0');"
      "INSERT INTO t_waiter_devices (deviceId, devicetoken, platform, empid) VALUES ";
  for (int i = 1; i <= kDevices; ++i) {
    devices += std::string(i == 1 ? "" : ",") + "('dev-" + std::to_string(i) + "', 'tok-" +
               std::to_string(i) + "', 'ANDROID', 5)";
  }
  benchsupport::execAll(m.get(), devices);
  aParams.database = kDatabase;
}

void BM_PushToFortyDevices(benchmark::State& state) {
  for (auto _ : state) {
    if (!TPush::SendPush(kTitle, kBody, -1)) state.SkipWithError("the push failed");
  }
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_PushToFortyDevices)->UseRealTime()->Unit(benchmark::kMillisecond);

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The same 40 messages, bodies built the same way once, on one handle.
void BM_FortyRequestsDirect(benchmark::State& state) {
  const std::string url = gService->url(notifytest::FakeV1Service::kSendPath);
  const std::string bearer = "Authorization: Bearer " + gService->issuedTokens().back();
  std::vector<std::string> bodies;
  for (int i = 1; i <= kDevices; ++i) {
    bodies.push_back(R"({"message":{"token":"tok-)" + std::to_string(i) +
                     R"(","notification":{"title":")" + kTitle + R"(","body":")" + kBody +
                     R"("}}})");
  }
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, bearer.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  for (auto _ : state) {
    for (const std::string& body : bodies) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      long status = 0;
      if (curl_easy_perform(curl) != CURLE_OK ||
          curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
        state.SkipWithError("a request failed");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kDevices);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_FortyRequestsDirect)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  platform::db::ConnectionParams params = benchsupport::serverParams();
  prepareDatabase(params);
  TConnectionRing::instance().configure(params);
  FirstPollDone.store(true);

  notifytest::FakeV1Service service;
  gService = &service;
  const std::filesystem::path key =
      std::filesystem::temp_directory_path() / ("bench-push-key-" + std::to_string(::getpid()));
  service.writeKeyFile(key, 0600);
  platform::DeploymentSettings settings;
  settings.pushServiceAccountFile = key.string();
  settings.pushSendEndpoint = service.url(notifytest::FakeV1Service::kSendPath);
  platform::DeploymentSettings::setCurrent(settings);
  // The first push obtains the access token that both benchmarks then use.
  if (!TPush::SendPush(kTitle, kBody, -1)) {
    std::fprintf(stderr, "the first push failed\n");
    return 1;
  }

  benchsupport::Initialize(&argc, argv);
  benchsupport::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("BM_PushToFortyDevices", "BM_FortyRequestsDirect", 1.2);
  std::filesystem::remove(key);
  return 0;
}

/*
 * Runs one HTTP request at a time on a reused libcurl easy handle and returns the status and body.
 * post() and get() both end in perform(), where a null Request means GET. perform() resets the
 * handle, checks and builds the header list, sets the options, runs the transfer and then detaches
 * its local buffers from the handle. setTimeouts() only stores its values; the next perform()
 * hands them to libcurl, since the reset clears the earlier options.
 */
#include "platform/WebClient.h"

#include <curl/curl.h>

#include <mutex>

namespace platform::webclient {

namespace {

void initLibraryOnce() {
  // Process-wide and never cleaned up: other threads may still use a handle while the process
  // ends.
  static std::once_flag once;
  // Has to finish before curl_easy_init; threads that arrive during the first call wait here until
  // the setup is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HeaderList {
  curl_slist* value = nullptr;
  ~HeaderList() { curl_slist_free_all(value); }
  void append(const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list alone, so value keeps it
    // and the destructor still frees it.
    curl_slist* next = curl_slist_append(value, line.c_str());
    if (!next) throw HttpError("out of memory while building a request");
    value = next;
  }
};

// CR or LF would start a further header line, and a NUL would cut the line short because append()
// passes c_str().
bool hasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos || text.find('\0') != std::string::npos;
}

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  // A count other than the one offered makes libcurl abort the transfer with a write error.
  return size * count;
}

}  // namespace

struct Client::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

Client::Client() : handle_(std::make_unique<Handle>()) {
  initLibraryOnce();
  handle_->curl = curl_easy_init();
  if (!handle_->curl) throw HttpError("cannot create an HTTP client");
}

Client::~Client() = default;

void Client::setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
  connectTimeout_ = connect;
  totalTimeout_ = total;
}

struct Client::Request {
  const std::string& contentType;
  const std::string& body;
};

Response Client::post(const std::string& url, const std::vector<Header>& headers,
                      const std::string& contentType, const std::string& body) {
  const Request request{contentType, body};
  return perform(url, headers, &request);
}

Response Client::get(const std::string& url, const std::vector<Header>& headers) {
  return perform(url, headers, nullptr);
}

Response Client::perform(const std::string& url, const std::vector<Header>& headers,
                         const Request* request) {
  CURL* curl = handle_->curl;
  curl_easy_reset(curl);  // options of the previous request go; open connections stay

  HeaderList list;
  for (const Header& h : headers) {
    // A name with a line break is not quoted in the message, and the value is left out in either
    // case.
    if (h.name.empty() || hasLineBreak(h.name) || hasLineBreak(h.value)) {
      throw HttpError("the request header " +
                      (hasLineBreak(h.name) ? std::string("name") : h.name) + " is malformed");
    }
    list.append(h.name + ": " + h.value);
  }
  if (request != nullptr) {
    if (hasLineBreak(request->contentType)) throw HttpError("the content type is malformed");
    list.append("Content-Type: " + request->contentType);
    list.append("Expect:");  // no 100-continue round trip for larger bodies
  }

  Response response;
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // HTTP/2 where the server offers it in the TLS handshake, so that requests share one connection
  // as streams; HTTP/1.1 with keep-alive otherwise.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Keeps libcurl from using signals for its timeouts, as signals act on the whole process and not
  // on one thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout_.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(totalTimeout_.count()));
  if (request != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the body must live until the transfer ends.
    // The explicit size lets the body hold NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request->body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request->body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.value);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

  CURLcode rc = curl_easy_perform(curl);
  // The handle keeps pointers to the list and the buffer only until the next reset; drop them now.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    // libcurl may fail without filling the buffer; the general text for the code then serves.
    throw HttpError(errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace platform::webclient

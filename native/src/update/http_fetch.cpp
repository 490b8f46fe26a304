// The updater's HTTP GET over a libcurl easy handle.
#include "update/http_fetch.h"

#include <curl/curl.h>

#include <mutex>

namespace quorvel::update {
namespace {

constexpr const char* USER_AGENT = "Quorvel-Updater";

// State shared with on_body for one transfer. `received` counts every byte accepted, whether it
// was collected into the body or handed to the sink.
struct Transfer {
  CURL* curl;
  std::string* body;
  const HttpRequest* req;
  std::size_t received = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Comparing against the room left, rather than adding, avoids overflow; received never passes
  // max_bytes, so the subtraction cannot wrap. With max_bytes 100, received 90 and a 20-byte
  // piece, 20 > 10 ends the transfer. A max_bytes of 0 rejects any non-empty body.
  if (n > t->req->max_bytes - t->received) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->received += n;
  if (t->req->sink == nullptr) {
    t->body->append(data, n);
  } else if (!(*t->req->sink)(std::string_view(data, n))) {
    // Returning fewer bytes than were given makes libcurl abort with a write error. too_large
    // stays false here, so a refused piece can be told apart from an oversized answer.
    return 0;
  }
  if (t->req->progress != nullptr && *t->req->progress) {
    curl_off_t length = -1;
    std::optional<std::uint64_t> total;
    // libcurl reports -1 while the length is unknown, for example when there is no Content-Length
    // header; total is then left empty.
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      total = static_cast<std::uint64_t>(length);
    }
    (*t->req->progress)(n, total);
  }
  return n;
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& req) {
  static std::once_flag once;
  // curl_global_init is not thread-safe and requests run on worker threads, so call_once makes
  // sure it runs exactly once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return err("could not start an HTTP request");
  HttpResponse resp;
  Transfer transfer{curl, &resp.body, &req};
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  if (req.accept != nullptr) headers = curl_slist_append(headers, (std::string("Accept: ") + req.accept).c_str());

  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  // The same list guards redirects, so none of the up to 10 redirects followed can switch to a
  // protocol the request does not allow.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, req.protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, req.protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // runs on worker threads
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer ends instead of holding the task forever.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  // One that trickles ends too.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(req.time_limit.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (!req.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, req.ca_file.c_str());

  CURLcode rc = curl_easy_perform(curl);
  // The status is read even after a failure; it stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // This is checked before rc because the oversize abort also surfaces as a libcurl write error,
  // whose text would hide the cause.
  if (transfer.too_large) return err("the answer is larger than " + std::to_string(req.max_bytes) + " bytes");
  // The error buffer holds libcurl's detailed message when it wrote one; otherwise the generic
  // text for the code is used.
  if (rc != CURLE_OK) return err(error_text[0] != '\0' ? error_text : curl_easy_strerror(rc));
  return resp;
}

}  // namespace quorvel::update

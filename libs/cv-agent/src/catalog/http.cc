#include "http.h"

#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/beast/http/status.hpp>

namespace cv::agent::catalog::http {

namespace {

constexpr int kAttempts = 4;
constexpr int kMaxRedirects = 10;
constexpr long kBufferBytes = 65536;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Parts {
  std::string scheme;
  std::string host;
};

std::optional<Parts> split(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Parts> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK)
      out = Parts{scheme, host};
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

bool loopback_host(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

bool loopback_http(const std::string& url) {
  auto p = split(url);
  return p && p->scheme == "http" && loopback_host(p->host);
}

struct Transfer {
  CURL* curl = nullptr;
  const Sink* sink = nullptr;
  bool deliver = false;  // decided when the first body byte arrives
  bool checked = false;
  bool received = false;
  std::optional<std::string> sink_error;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->checked) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->deliver = status >= 200 && status <= 299;
    t->checked = true;
  }
  // Bodies of other answers are not read: stopping here is no failure.
  if (!t->deliver) return CURL_WRITEFUNC_ERROR;
  t->received = true;
  if (auto e = (*t->sink)(std::string_view(data, n))) {
    t->sink_error = std::move(e);
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

}  // namespace

bool allowed(const std::string& url) {
  auto p = split(url);
  if (!p) return false;
  return p->scheme == "https" || (p->scheme == "http" && loopback_host(p->host));
}

std::string status_text(long status) {
  auto s = boost::beast::http::int_to_status(static_cast<unsigned>(status));
  auto reason = boost::beast::http::obsolete_reason(s);
  if (s == boost::beast::http::status::unknown || reason.empty() || reason.front() == '<')
    return std::to_string(status);
  return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

Result<long, Failure> get(const std::string& start_url, const Options& options, const Sink& sink) {
  global_init();
  auto fail = [](Failure::Stage stage, std::string text) {
    return cv::err(Failure{stage, std::move(text)});
  };
  if (!allowed(start_url)) {
    if (loopback_http(start_url) || split(start_url).has_value())
      return fail(Failure::Stage::Request,
                  fmt::format("{} is not an https address; plain http is used only on this computer",
                              start_url));
    return fail(Failure::Stage::Request, fmt::format("{} is no web address", start_url));
  }
  const bool local_start = loopback_http(start_url);
  std::string url = start_url;
  for (int hop = 0;; ++hop) {
    long status = 0;
    std::optional<std::string> redirect;
    for (int attempt = 1;; ++attempt) {
      CURL* curl = curl_easy_init();
      if (!curl) return fail(Failure::Stage::Request, "the HTTP client could not be set up");
      char errbuf[CURL_ERROR_SIZE] = {0};
      Transfer t;
      t.curl = curl;
      t.sink = &sink;
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.limit.count()));
      curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferBytes);
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
      curl_easy_setopt(curl, CURLOPT_USERAGENT, "corvane");
      CURLcode rc = curl_easy_perform(curl);
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      char* location = nullptr;
      if (status >= 300 && status <= 399 &&
          curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        redirect = std::string(location);
      std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      curl_easy_cleanup(curl);
      if (t.sink_error) return fail(Failure::Stage::Body, *t.sink_error);
      bool stopped_unread = rc == CURLE_WRITE_ERROR && t.checked && !t.deliver;
      if (rc == CURLE_OK || stopped_unread) break;
      if (status != 0 && t.received) return fail(Failure::Stage::Body, why);
      if (status != 0 && status > 299) break;  // an answer came; its body is not wanted
      bool before_answer = status == 0 && (rc == CURLE_GOT_NOTHING || rc == CURLE_SEND_ERROR ||
                                           rc == CURLE_RECV_ERROR);
      if (before_answer && attempt < kAttempts) continue;
      return fail(status ? Failure::Stage::Body : Failure::Stage::Request, why);
    }
    if (redirect) {
      if (hop + 1 > kMaxRedirects)
        return fail(Failure::Stage::Request, fmt::format("more than {} redirects", kMaxRedirects));
      auto p = split(*redirect);
      bool ok = p && (p->scheme == "https" ||
                      (local_start && p->scheme == "http" && loopback_host(p->host)));
      if (!ok)
        return fail(Failure::Stage::Request,
                    fmt::format("{} redirected to {}, which is not an https address", url, *redirect));
      url = *redirect;
      continue;
    }
    if (options.error_status_fails && status >= 400)
      return fail(Failure::Stage::Request, fmt::format("{} answered {}", url, status_text(status)));
    return status;
  }
}

}  // namespace cv::agent::catalog::http

/*
 * Carries out one HTTP exchange at a time through libcurl and answers the questions the client
 * asks about addresses. A send builds a fresh curl handle, and libcurl calls back into on_body and
 * on_progress while it runs; both leave their findings in a Transfer on the send's stack, which is
 * read once the transfer has ended. An exchange that got no status comes back as an error, while
 * one that failed after its status comes back as a reply with body_failure set. send_with_rule
 * builds on that split: it repeats the errors marked interrupted and leaves broken bodies to its
 * caller. The address helpers parse with curl's own URL parser, so they judge an address as the
 * transfer will read it.
 */
#include "cv/sync/http.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

namespace cv::sync {

namespace {

// libcurl's global setup must have finished before handles are used from several threads, so the
// first send runs it under call_once and concurrent first sends wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by send and its two callbacks for one exchange. The pointers are borrowed from
// send's arguments and locals, so a Transfer must not outlive the call. The callbacks run inside
// curl_easy_perform on the calling thread, which is why nothing here is locked.
struct Transfer {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  std::string* body = nullptr;
  bool checked = false;
  bool to_sink = false;
  bool received = false;
  // When a callback ends the transfer, libcurl reports just a write error or an abort. This flag,
  // sink_stopped, stalled, too_slow and late keep the real reason for send to turn into words.
  bool over_cap = false;
  bool sink_stopped = false;
  // The stall watch: bytes moved so far and when they last moved.
  std::chrono::milliseconds stall{0};
  // Bytes in both directions together, so a long upload counts as movement too.
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point last_move;
  bool stalled = false;
  // The pace watch: bytes moved at moments over the last window, the
  // oldest at or before its start; what came in the window that was too
  // little.
  std::uint64_t min_rate = 0;
  std::chrono::milliseconds rate_window{0};
  std::deque<std::pair<std::chrono::steady_clock::time_point, curl_off_t>> samples;
  std::optional<curl_off_t> too_slow;
  // The watch on the whole exchange against its size.
  std::chrono::steady_clock::time_point started;
  std::uint64_t size_rate = 0;
  std::chrono::milliseconds size_grace{0};
  struct Late {
    curl_off_t came = 0;
    curl_off_t size = 0;  // 0: none given
    std::chrono::milliseconds took{0};
  };
  std::optional<Late> late;
  const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>* progress = nullptr;
  // Starts at -1, a count no transfer has, so the first callback reports progress even at 0 bytes.
  curl_off_t told = -1;
};

// Whether the exchange has run past the time its size allows.
bool too_late(Transfer& t, std::chrono::steady_clock::time_point now, curl_off_t size) {
  if (t.size_rate == 0) return false;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.started);
  const auto whole = static_cast<double>(std::max(size, t.moved));
  // The time allowed is the grace plus the size at the required rate. With a grace of 10 s, a rate
  // of 1000 bytes a second and a size of 50000 bytes that is 10000 + 50000 = 60000 ms. With no
  // size told, the bytes moved so far stand in for it, so the allowance grows as they come.
  const double allowed_ms = static_cast<double>(t.size_grace.count()) + whole * 1000.0 / static_cast<double>(t.size_rate);
  // Past the grace, a told size the pace so far cannot bring within that
  // time is given up now: a server that claims far more than it sends
  // would hold the caller to the time limit otherwise.
  const bool hopeless = took > t.size_grace && t.moved > 0 && size > t.moved &&
                        static_cast<double>(took.count()) * static_cast<double>(size) /
                                static_cast<double>(t.moved) > allowed_ms;
  // Continuing that example: after 20 s with 5000 bytes moved, the whole would take 20000 * 50000
  // / 5000 = 200000 ms, more than 60000, so the transfer ends at 20 s instead of 60.
  if (static_cast<double>(took.count()) <= allowed_ms && !hopeless) return false;
  t.late = Transfer::Late{t.moved, size, took};
  return true;
}

// Whether, over the last whole window, something came but too little. A
// window in which nothing came is the stall watch's to tell.
bool too_slow(Transfer& t, std::chrono::steady_clock::time_point now) {
  if (t.min_rate == 0 || t.rate_window.count() <= 0) return false;
  // Samples are taken at least a tenth of the window apart, which keeps the deque short however
  // often libcurl calls. The loop below drops the front while the next sample is also old enough,
  // leaving the front as the newest one at or before the window's start.
  if (t.samples.empty() || now - t.samples.back().first >= t.rate_window / 10) t.samples.emplace_back(now, t.moved);
  while (t.samples.size() > 1 && t.samples[1].first <= now - t.rate_window) t.samples.pop_front();
  const auto& [since, base] = t.samples.front();
  if (now - since < t.rate_window) return false;
  const curl_off_t came = t.moved - base;
  // Uses the real time since the front sample, which can be longer than the window. At 100 bytes a
  // second over 30 s, 3000 bytes are needed: 2999 end the transfer, 3000 do not, and 0 is left to
  // the stall watch.
  const auto needed = static_cast<double>(t.min_rate) * std::chrono::duration<double>(now - since).count();
  if (came == 0 || static_cast<double>(came) >= needed) return false;
  t.too_slow = came;
  return true;
}

// libcurl calls this often while bytes move and about once a second while
// none do.
int on_progress(void* user, curl_off_t down_total, curl_off_t down, curl_off_t, curl_off_t up) {
  // A nonzero return makes libcurl abort the transfer, so each watch records its finding before 1
  // is returned.
  auto* t = static_cast<Transfer*>(user);
  const auto now = std::chrono::steady_clock::now();
  // Tells the caller when the downloaded count changed, not at each call; an unknown total is
  // passed as nullopt because libcurl gives it as 0.
  if (t->progress && *t->progress && down != t->told) {
    t->told = down;
    (*t->progress)(static_cast<std::uint64_t>(down),
                   down_total > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(down_total)) : std::nullopt);
  }
  if (too_late(*t, now, down_total)) return 1;
  // Any change in the count restarts the stall clock. Waiting for the connection or for the
  // server's answer counts as stalling too, since last_move is set just before the transfer
  // begins. A stall of 0 turns this watch off.
  if (down + up != t->moved) {
    t->moved = down + up;
    t->last_move = now;
  } else if (t->stall.count() > 0 && now - t->last_move >= t->stall) {
    t->stalled = true;
    return 1;
  }
  return too_slow(*t, now) ? 1 : 0;
}

// Receives the body in pieces. Returning anything but the full byte count tells libcurl to give up
// the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->checked) {
    // The status is known by the time body bytes arrive, so the destination is chosen once, at the
    // first piece. Only a 2xx body goes to the sink; a refusal's body is kept in memory, where
    // error_text can read the server's words and a download never receives them as content.
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    t->to_sink = t->sink && status >= 200 && status <= 299;
    t->checked = true;
  }
  t->received = true;
  if (t->to_sink) {
    if (!(*t->sink)(std::string_view(data, n))) {
      t->sink_stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  // Checked before appending, so the kept body never exceeds kMaxBodyBytes; exactly that many
  // bytes still pass. Bodies that go to the sink are not limited here.
  if (t->body->size() + n > kMaxBodyBytes) {
    t->over_cap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body->append(data, n);
  return n;
}

// The host and port of an address (or the host alone), for the words of a
// failed exchange.
std::string host_and_port(const std::string& url, bool with_port = true) {
  // Stays empty when curl cannot parse the address, and the whole address is then returned in its
  // place. Both strings start null because curl_free accepts null for a part that was never
  // fetched.
  std::string out;
  if (CURLU* u = curl_url()) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      out = host;
      if (with_port && curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        out += fmt::format(":{}", port);
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
  }
  return out.empty() ? url : out;
}

// What went wrong, in words a user can act on, for the failures people
// meet when an address is mistyped or a server is down; libcurl's own text
// stays where only it says what happened.
std::string failure_words(CURLcode rc, const std::string& url, std::string why, std::chrono::milliseconds limit) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return fmt::format("no computer named {} can be found; check the address", host_and_port(url, false));
    case CURLE_COULDNT_CONNECT:
      return fmt::format("nothing answers at {}; check the address and that the server is running",
                         host_and_port(url));
    case CURLE_OPERATION_TIMEDOUT:
      // Adding 999 before dividing rounds up to whole seconds: 1500 ms reads as 2 and 200 ms as 1,
      // never as 0 for a limit above zero.
      return fmt::format("{} gave no answer within {} seconds", host_and_port(url), (limit.count() + 999) / 1000);
    case CURLE_PEER_FAILED_VERIFICATION:
      return fmt::format("the certificate of {} is not one this computer trusts for that address ({})",
                         host_and_port(url), why);
    case CURLE_SSL_CONNECT_ERROR:
      return fmt::format("no secure connection could be made with {} ({})", host_and_port(url), why);
    default: return why;
  }
}

std::string stall_words(const std::string& url, std::chrono::milliseconds stall) {
  const auto seconds = (stall.count() + 999) / 1000;
  return fmt::format("the transfer from {} stalled: nothing came for {} second{}", host_and_port(url), seconds,
                     seconds == 1 ? "" : "s");
}
std::string late_words(const std::string& url, const Transfer::Late& late, std::uint64_t rate) {
  const auto seconds = (late.took.count() + 999) / 1000;
  // Names the total only if the server told one: "500 of 9000 bytes", otherwise "500 bytes".
  const std::string came = late.size > 0 ? fmt::format("{} of {} bytes", late.came, late.size)
                                         : fmt::format("{} byte{}", late.came, late.came == 1 ? "" : "s");
  return fmt::format("the transfer from {} is too slow for its size: {} came in {} second{}, less than {} bytes a second",
                     host_and_port(url), came, seconds, seconds == 1 ? "" : "s", rate);
}
std::string slow_words(const std::string& url, curl_off_t came, std::chrono::milliseconds window,
                       std::uint64_t min_rate) {
  const auto seconds = (window.count() + 999) / 1000;
  return fmt::format("the transfer from {} is too slow: {} byte{} came in the last {} second{}, less than {} bytes a second",
                     host_and_port(url), came, came == 1 ? "" : "s", seconds, seconds == 1 ? "" : "s", min_rate);
}

// Has no fields: each send makes and frees its own handle, so sends share no curl state and no
// connection is kept from one to the next.
class CurlTransport final : public HttpTransport {
 public:
  Result<HttpReply, HttpFailure> send(const HttpRequest& request, const BodySink* sink) override {
    global_init();
    CURL* curl = curl_easy_init();
    if (!curl) return cv::err(HttpFailure{false, "the HTTP client could not be set up"});
    HttpReply reply;
    Transfer t;
    t.curl = curl;
    t.sink = sink;
    t.body = &reply.body;
    // libcurl writes into this buffer until the handle is cleaned up, so it must live as long as
    // the handle.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    std::vector<std::string> lines;
    for (const auto& [name, value] : request.headers) lines.push_back(name + ": " + value);
    // No "Expect: 100-continue" pause before a body.
    lines.push_back("Expect:");
    // curl_slist_append copies each line, but the list itself is used during the transfer and is
    // freed only after the handle.
    for (const auto& l : lines) headers = curl_slist_append(headers, l.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.loopback ? "http" : "http,https");
    // Turns off proxies, including those named in the environment, so a loopback request is not
    // handed to another machine.
    if (request.loopback) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Redirects are not followed, so the Authorization header stays with the address it was given
    // for; the target is handed back in reply.location.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Sends "/../" and "/./" in the path as written instead of letting curl fold them.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Keeps libcurl from using signals for timeouts, which would not work in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 131072L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const bool paced = request.min_rate > 0 && request.rate_window.count() > 0;
    // The progress callback is installed only when some watch or a progress listener needs it;
    // libcurl leaves it off by default.
    if (request.stall.count() > 0 || paced || request.size_rate > 0 || request.progress) {
      t.stall = request.stall;
      if (paced) {
        t.min_rate = request.min_rate;
        t.rate_window = request.rate_window;
      }
      t.size_rate = request.size_rate;
      t.size_grace = request.size_grace;
      if (request.progress) t.progress = &request.progress;
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    if (request.method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST" && request.body) {
      // libcurl does not copy the body here, so request.body must stay unchanged until the
      // transfer ends. The explicit size lets it hold zero bytes.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else {
      // Covers other methods and a POST without a body. With a body, POSTFIELDS makes curl build a
      // POST and CUSTOMREQUEST replaces just the method word, which is how a PUT is sent.
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      }
    }
    t.last_move = std::chrono::steady_clock::now();
    t.started = t.last_move;
    // A first sample of 0 bytes at the start gives the pace watch its base, so it cannot trip
    // before one whole window has passed.
    t.samples.emplace_back(t.last_move, 0);
    CURLcode rc = curl_easy_perform(curl);
    // Stays 0 if no response came; the code below uses that to choose between an error and a reply
    // with body_failure.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    if (reply.status >= 300 && reply.status <= 399 &&
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      reply.location = std::string(location);
    // The error text and the redirect address are copied before the cleanup, because the address
    // belongs to the handle.
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    if (rc == CURLE_OK) return reply;
    // The callbacks' own reasons are looked at before rc, which could only say that writing failed
    // or a callback aborted. The cut body is cleared so that nobody parses half a reply.
    if (t.over_cap) {
      reply.body.clear();
      reply.body_failure = HttpFailure{false, fmt::format("the response body is larger than request limit: {}",
                                                          kMaxBodyBytes)};
      return reply;
    }
    if (t.sink_stopped) {
      reply.body_failure = HttpFailure{false, "the download was stopped"};
      return reply;
    }
    if (t.stalled || t.too_slow || t.late) {
      HttpFailure stalled{false, t.stalled  ? stall_words(request.url, request.stall)
                                 : t.late   ? late_words(request.url, *t.late, request.size_rate)
                                            : slow_words(request.url, *t.too_slow, request.rate_window,
                                                         request.min_rate)};
      // A watch can trip before any status, which makes it an error, or during the body, which
      // makes it a broken reply. Neither is marked interrupted, so a slow server is not asked
      // again.
      if (reply.status == 0) return cv::err(std::move(stalled));
      reply.body_failure = std::move(stalled);
      return reply;
    }
    // Only a connection that broke while in use counts as interrupted and may be repeated. A
    // timeout, a refused connection or a failed certificate check does not.
    const bool broke = rc == CURLE_GOT_NOTHING || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR ||
                       rc == CURLE_PARTIAL_FILE;
    if (reply.status == 0)
      return cv::err(HttpFailure{broke, failure_words(rc, request.url, why, request.limit),
                                 rc == CURLE_COULDNT_RESOLVE_HOST});
    // The status came, then the body broke off (or timed out).
    reply.body_failure = HttpFailure{broke, why};
    return reply;
  }
};

}  // namespace

// Whether a host, as written, names this computer; secure_or_local and the live connector allow
// unencrypted connections on its word. IPv6 is taken with or without brackets, as URL parsers
// differ in how they return it.
bool loopback_host(std::string_view host) {
  // Host names are read without regard to letter case.
  if (host.size() == 9) {
    std::string lower(host);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "localhost") return true;
  }
  if (host == "[::1]" || host == "::1") return true;
  if (host.rfind("127.", 0) != 0) return false;
  // Reads the whole host as four dot-separated groups of one to three digits, so a name that
  // merely begins with "127." does not pass: "127.0.0.1.example" fails at the letter, "127.1" has
  // two groups, and "127.0.0." ends with an empty one.
  int parts = 1;
  int digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 4 && digits > 0;
}

// Returns nullopt for an address curl cannot parse, including one without a scheme. The view is
// copied into a string because curl needs a terminated text.
std::optional<UrlParts> split_url(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      out = UrlParts{scheme, host};
      // Any one of these parts sets user, which check_url refuses. A missing part leaves got null.
      for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
        char* got = nullptr;
        if (curl_url_get(u, part, &got, 0) == CURLUE_OK) out->user = true;
        curl_free(got);
      }
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return out;
}

namespace {

// The parts that decide whether two addresses mean the same server; a user name or a fragment is
// not compared.
struct ServerKey {
  std::string scheme, host, port, path, query;
  bool operator==(const ServerKey&) const = default;
};

std::optional<ServerKey> server_key(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<ServerKey> out;
  auto part = [&](CURLUPart which, unsigned flags, std::string& into) {
    char* got = nullptr;
    const CURLUcode c = curl_url_get(u, which, &got, flags);
    if (c == CURLUE_OK) into = got;
    curl_free(got);
    // A missing query is fine and leaves the field empty; any other missing part means no key.
    return c == CURLUE_OK || c == CURLUE_NO_QUERY;
  };
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    ServerKey k;
    if (part(CURLUPART_SCHEME, 0, k.scheme) && part(CURLUPART_HOST, 0, k.host) &&
        part(CURLUPART_PORT, CURLU_DEFAULT_PORT, k.port) && part(CURLUPART_PATH, 0, k.path) &&
        part(CURLUPART_QUERY, 0, k.query)) {
      for (auto* s : {&k.scheme, &k.host})
        for (char& c : *s)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      while (!k.path.empty() && k.path.back() == '/') k.path.pop_back();
      out = std::move(k);
    }
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

// An address that cannot be parsed matches nothing, not even itself.
bool same_server(std::string_view a, std::string_view b) {
  auto ka = server_key(a);
  auto kb = server_key(b);
  return ka && kb && *ka == *kb;
}

// Accepts https to any host and http only to loopback; an address that does not parse is turned
// down.
bool secure_or_local(std::string_view url) {
  auto p = split_url(url);
  return p && (p->scheme == "https" || (p->scheme == "http" && loopback_host(p->host)));
}

std::shared_ptr<HttpTransport> http_agent() { return std::make_shared<CurlTransport>(); }

// Makes at most kMaxSends sends, without a pause between them. CurlTransport returns an error only
// when no status came, and its sink gets bytes only after a 2xx status, so a repeat never gives
// the sink the same bytes twice. A body that broke off is a reply and returns at once; call in
// client.cc repeats those itself.
Result<HttpReply, HttpFailure> send_with_rule(HttpTransport& transport, const HttpRequest& request,
                                              const BodySink* sink) {
  for (int send = 1;; ++send) {
    auto r = transport.send(request, sink);
    if (r || !r.error().interrupted || send == kMaxSends) return r;
  }
}

// A plain GET without credentials, relying on HttpRequest's defaults for whatever is not set here.
Result<HttpReply, HttpFailure> send_retrying(HttpTransport& transport, const std::string& url, const BodySink* sink,
                                             std::chrono::milliseconds limit, std::chrono::milliseconds stall) {
  HttpRequest request;
  request.url = url;
  request.limit = limit;
  request.stall = stall;
  return send_with_rule(transport, request, sink);
}

}  // namespace cv::sync

/*
 * Sends a GET over the shared sender and follows redirects itself, so that the rule on https and
 * loopback http holds for the start address and again for each redirect target. One loop turn is
 * one hop: it builds a request from the options, streams the body through the caller's sink, then
 * returns the status, fails, or goes round with the new address.
 */
#include "http.h"

#include <algorithm>

#include <fmt/format.h>

#include <boost/beast/http/status.hpp>

#include "cv/sync/http.h"

namespace cv::agent::catalog::http {

namespace {

constexpr int kMaxRedirects = 10;

bool loopback_http(const std::string& url) {
  auto p = sync::split_url(url);
  return p && p->scheme == "http" && sync::loopback_host(p->host);
}

}  // namespace

bool allowed(const std::string& url) { return sync::secure_or_local(url); }

std::string status_text(long status) {
  auto s = boost::beast::http::int_to_status(static_cast<unsigned>(status));
  auto reason = boost::beast::http::obsolete_reason(s);
  // Codes Beast has no name for map to `unknown`, and its placeholder reason begins with '<';
  // these come out as the bare number. So 404 gives "404 Not Found", but 299 gives "299".
  if (s == boost::beast::http::status::unknown || reason.empty() || reason.front() == '<')
    return std::to_string(status);
  return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

Result<long, Failure> get(const std::string& start_url, const Options& options, const Sink& sink) {
  auto fail = [](Failure::Stage stage, std::string text) {
    return cv::err(Failure{stage, std::move(text)});
  };
  if (!allowed(start_url)) {
    if (sync::split_url(start_url))
      return fail(Failure::Stage::Request,
                  fmt::format("{} is not an https address; plain http is used only on this computer",
                              start_url));
    return fail(Failure::Stage::Request, fmt::format("{} is no web address", start_url));
  }
  // Judged from the start address alone, not from the hop before: a chain begun at https never
  // drops to loopback http, while one begun on loopback http may go to https and back.
  const bool local_start = loopback_http(start_url);
  auto transport = sync::http_agent();
  std::string url = start_url;
  for (int hop = 0;; ++hop) {
    std::optional<std::string> sink_error;
    sync::BodySink body = [&](std::string_view chunk) {
      sink_error = sink(chunk);
      return !sink_error;
    };
    std::chrono::milliseconds limit = options.limit;
    if (options.deadline) {
      // Worked out anew for each hop, so that redirects share one budget: with a limit of 20000 ms
      // and 3500 ms left, this hop gets 3500. The cast drops fractions, so less than one
      // millisecond counts as none.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*options.deadline -
                                                                              std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(Failure::Stage::Request, fmt::format("no time was left for {}", url));
      limit = std::min(limit, left);
    }
    sync::HttpRequest request;
    request.url = url;
    request.limit = limit;
    request.stall = options.stall;
    request.min_rate = options.min_rate;
    request.rate_window = options.rate_window;
    request.size_rate = options.size_rate;
    request.size_grace = options.size_grace;
    request.progress = options.progress;
    auto sent = sync::send_with_rule(*transport, request, &body);
    if (!sent) {
      auto why = std::move(sent).error();
      return cv::err(Failure{Failure::Stage::Request, std::move(why.text), why.unknown_host});
    }
    if (sink_error) return fail(Failure::Stage::Body, *sink_error);
    const long status = sent->status;
    // Only a 2xx body is wanted; another answer's body may break off freely.
    if (status >= 200 && status <= 299 && sent->body_failure)
      return fail(Failure::Stage::Body, sent->body_failure->text);
    if (status >= 300 && status <= 399 && sent->location) {
      const std::string& target = *sent->location;
      // The tenth redirect is still followed: at hop 9 the sum is 10 and passes, at hop 10 it is
      // 11 and fails.
      if (hop + 1 > kMaxRedirects)
        return fail(Failure::Stage::Request, fmt::format("more than {} redirects", kMaxRedirects));
      // Redirects keep to https; plain http only from this computer to itself.
      auto p = sync::split_url(target);
      bool ok = p && (p->scheme == "https" ||
                      (local_start && p->scheme == "http" && sync::loopback_host(p->host)));
      if (!ok)
        return fail(Failure::Stage::Request,
                    fmt::format("{} redirected to {}, which is not an https address", url, target));
      url = target;
      continue;
    }
    if (options.error_status_fails && status >= 400)
      return fail(Failure::Stage::Request, fmt::format("{} answered {}", url, status_text(status)));
    // Also reached by a 3xx without a location and, unless `error_status_fails` is set, by 400 and
    // above; a caller that wants a 2xx must check the range itself.
    return status;
  }
}

}  // namespace cv::agent::catalog::http

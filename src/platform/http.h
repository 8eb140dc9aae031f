#pragma once
// HTTP client over libcurl: one-shot requests and streamed replies. TLS is
// verified, redirects are followed (up to 10), proxies come from the
// environment, and requests to a loopback host never go through a proxy.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace veska::platform::http {

// Aborts a transfer when fewer than `bytes_per_second` arrive for `period`.
struct LowSpeedLimit {
  std::int64_t bytes_per_second = 0;
  std::chrono::seconds period{0};
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent when not empty, or always for POST/PUT/PATCH
  // No limit when absent.
  std::optional<std::chrono::milliseconds> time_limit;
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<LowSpeedLimit> low_speed;
};

// The limits every download runs with: connect within 30 s, give up when
// fewer than 1 KiB/s arrive for 60 s, no cap on the total time.
inline constexpr std::chrono::seconds kDownloadConnectTimeout{30};
inline constexpr LowSpeedLimit kDownloadLowSpeed{1024, std::chrono::seconds{60}};
// Applies the download limits to a request.
Request& with_download_limits(Request& request);

struct ResponseHead {
  long status = 0;
  // The reason phrase the server sent on its status line (empty with HTTP/2).
  std::string reason;
  // The reply's Content-Length, when it has one.
  std::optional<std::uint64_t> content_length;
};

struct Response {
  long status = 0;
  std::string reason;
  std::string body;
};

// The standard reason phrase of a status code ("Not Found" for 404); empty for
// a code without one.
std::string_view standard_reason(long status);

// "HTTP 404 Not Found": the status code with its standard reason phrase (the
// server's own phrase when the code has no standard one).
std::string status_text(long status, std::string_view server_reason = {});

bool is_success(long status);

// Sends one request and collects the whole reply. An error is a failure to
// send or to receive; any HTTP status is a reply.
Result<Response> send(const Request& request);

struct StreamHandlers {
  // Called once with the final reply's head, before any part of its body.
  // Returning false ends the transfer there (the head is still the result).
  std::function<bool(const ResponseHead&)> on_head;
  // Called with each piece of the body as it arrives. An error ends the
  // transfer and becomes the result.
  std::function<Status(std::string_view)> on_body;
};

// Sends one request and hands the reply to `handlers` piece by piece, never
// holding the body in memory.
Result<ResponseHead> stream(const Request& request, const StreamHandlers& handlers);

// Whether `url` names a loopback host (127.0.0.0/8, ::1, localhost).
bool is_loopback_url(const std::string& url);

}  // namespace veska::platform::http

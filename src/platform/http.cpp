/*
 * Sends HTTP requests through libcurl, either collecting the whole reply or streaming it to
 * caller-supplied handlers. Both paths go through perform, which configures a fresh easy handle
 * from a Request and points the header and body callbacks at a Transfer on the caller's stack.
 * perform then runs the transfer and turns the outcome into a ResponseHead or an error. The
 * Transfer is the only state the callbacks share: it records the last status line's reason phrase,
 * whether the head has been delivered and refused, and any body handler error. The head reaches
 * on_head at most once, either at the first body piece or after a bodiless transfer ends.
 */
#include "platform/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "build_settings.h"
#include "platform/c_handle.h"

namespace veska::platform::http {
namespace {

using EasyHandle = Owned<CURL, curl_easy_cleanup>;
using HeaderList = Owned<curl_slist, curl_slist_free_all>;
using UrlHandle = Owned<CURLU, curl_url_cleanup>;

// Large enough that a fast loopback or LAN download is not held back by
// callback overhead; still a fixed amount whatever the file's size.
constexpr long kStreamBufferBytes = 512 * 1024;

// curl_global_init must run once before any other curl call, so call_once lets the first caller on
// any thread do it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Example: "  Not Found\r\n" becomes "Not Found"; an empty or all-whitespace view gives an empty
// string.
std::string trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

// One transfer in progress: the reply's head as it is parsed, and what the
// caller's handlers decided.
struct Transfer {
  // Borrowed from perform's handle and valid only while perform runs; head() reads from it.
  CURL* easy = nullptr;
  const StreamHandlers* handlers = nullptr;
  std::string reason;
  bool head_delivered = false;
  // Records that on_head refused the body, so perform can tell that abort apart from a real write
  // failure.
  bool stopped_at_head = false;
  // Kept so the handler's own error, not curl's generic write error, becomes the result.
  std::optional<Error> body_error;

  ResponseHead head() const {
    ResponseHead head;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    head.reason = reason;
    curl_off_t length = -1;
    // curl reports -1 when the length is unknown, so content_length then stays absent.
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    return head;
  }

  // Delivers the head once; false when the caller wants no body.
  bool deliver_head() {
    // Later calls repeat the first decision without calling on_head again.
    if (head_delivered) return !stopped_at_head;
    head_delivered = true;
    if (handlers->on_head && !handlers->on_head(head())) stopped_at_head = true;
    return !stopped_at_head;
  }
};

// curl calls this once per header line, including the status line of every reply in a redirect
// chain, so reason ends up as the last reply's. "HTTP/1.1 404 Not Found\r\n" gives "Not Found";
// "HTTP/2 200\r\n" has no second space and gives "".
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Each reply in a redirect chain starts with its own status line.
  if (line.starts_with("HTTP/")) {
    auto code_start = line.find(' ');
    auto reason_start = code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
    transfer->reason = reason_start == std::string_view::npos ? std::string() : trim(line.substr(reason_start + 1));
  }
  return size * count;
}

// Body data arrives only after the final reply's headers, so the head delivered here is the final
// one. Returning 0 instead of size * count makes curl abort with CURLE_WRITE_ERROR.
size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->deliver_head()) return 0;
  if (transfer->handlers->on_body) {
    Status status = transfer->handlers->on_body(std::string_view(data, size * count));
    if (!status) {
      transfer->body_error = std::move(status).take_error();
      return 0;
    }
  }
  return size * count;
}

// Prefers curl's detailed message in the error buffer over the generic text for the code.
std::string curl_error_text(CURLcode code, const char* buffer) {
  std::string detail = buffer ? std::string(buffer) : std::string();
  if (!detail.empty()) return detail;
  return curl_easy_strerror(code);
}

Result<ResponseHead> perform(const Request& request, Transfer& transfer) {
  global_init();
  EasyHandle easy(curl_easy_init());
  if (!easy) return make_error("could not create an HTTP client");
  CURL* h = easy.get();
  transfer.easy = h;

  // curl writes a detailed message here when the transfer fails; curl_error_text reads it.
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for its timeouts, which matters when several threads run
  // transfers.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Limits the first request and every redirect target to http and https.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  std::string agent = std::string(build::kProductName) + "/" + build::kVersion;
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
  // An empty proxy string turns off proxies, including those named by the
  // environment: nothing on this machine needs a proxy to reach itself.
  if (is_loopback_url(request.url)) curl_easy_setopt(h, CURLOPT_PROXY, "");

  if (request.time_limit) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit->count()));
  if (request.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
  }
  if (request.low_speed) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(request.low_speed->bytes_per_second));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->period.count()));
  }

  const std::string& method = request.method;
  // Example: DELETE with a non-empty body is sent with that body under CUSTOMREQUEST DELETE; POST
  // with an empty body still sends a body of size 0.
  bool has_body = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    // Without NOBODY, curl would wait for a body that a HEAD reply never sends.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // curl does not copy POSTFIELDS, so request.body must stay unchanged until curl_easy_perform
    // returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    // POSTFIELDS makes curl send a POST; CUSTOMREQUEST swaps in PUT, PATCH or any other name.
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    raw_headers = curl_slist_append(raw_headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip before large bodies.
  if (has_body) raw_headers = curl_slist_append(raw_headers, "Expect:");
  // Takes ownership once the list is complete, so the list lives until this function returns,
  // after the transfer. It is null when there are no headers and no body, and then nothing is set.
  HeaderList headers(raw_headers);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_piece);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  // Blocks for the whole transfer and runs both callbacks on this thread.
  CURLcode code = curl_easy_perform(h);
  // The checks run in this order because a handler error and a refused head both surface as
  // CURLE_WRITE_ERROR. A refusal counts as success.
  if (transfer.body_error) return std::move(*transfer.body_error);
  if (code == CURLE_WRITE_ERROR && transfer.stopped_at_head) return transfer.head();
  if (code != CURLE_OK) return make_error(curl_error_text(code, error_buffer));
  // A reply without a body still has a head to deliver.
  transfer.deliver_head();
  return transfer.head();
}

bool is_loopback_host(std::string host) {
  // curl returns IPv6 literals in brackets, as "[::1]", and inet_pton needs them stripped.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace

// Leaves time_limit alone, so the total time stays uncapped. Returns the same request so calls can
// be chained.
Request& with_download_limits(Request& request) {
  request.connect_timeout = kDownloadConnectTimeout;
  request.low_speed = kDownloadLowSpeed;
  return request;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::string_view standard_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // The empty result tells status_text to fall back to the server's phrase.
    default: return {};
  }
}

// Examples: 404 with "Nope" gives "HTTP 404 Not Found"; 599 with "Odd" gives "HTTP 599 Odd"; 599
// with no phrase gives "HTTP 599".
std::string status_text(long status, std::string_view server_reason) {
  std::string text = "HTTP " + std::to_string(status);
  std::string_view reason = standard_reason(status);
  if (reason.empty()) reason = server_reason;
  if (!reason.empty()) text += " " + std::string(reason);
  return text;
}

// on_head is null, so every reply's body is read; content_length from the head is dropped.
Result<Response> send(const Request& request) {
  Response response;
  StreamHandlers handlers{
      .on_head = nullptr,
      .on_body =
          [&response](std::string_view piece) {
            response.body.append(piece);
            return ok_status();
          },
  };
  // response and handlers outlive perform, so the lambda's reference stays valid throughout.
  Transfer transfer;
  transfer.handlers = &handlers;
  auto head = perform(request, transfer);
  if (!head) return std::move(head).take_error();
  response.status = head->status;
  response.reason = head->reason;
  return response;
}

Result<ResponseHead> stream(const Request& request, const StreamHandlers& handlers) {
  Transfer transfer;
  transfer.handlers = &handlers;
  return perform(request, transfer);
}

bool is_loopback_url(const std::string& url) {
  global_init();
  UrlHandle parsed(curl_url());
  // An unparseable URL, or one without a host, counts as not loopback and keeps the usual proxy
  // settings.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return false;
  std::string text(host);
  // curl_url_get allocates the host string, so it is copied and then released with curl_free.
  curl_free(host);
  return is_loopback_host(std::move(text));
}

}  // namespace veska::platform::http

/*
 * Sends W3C WebDriver commands over HTTP with libcurl and unpacks the JSON replies. command does
 * each request; session_command prefixes the id that open_session stores, so new_session or
 * attach_session must succeed first, and execute and execute_async build on it. delete_session
 * clears the id.
 */
#include "support/webdriver.h"

#include <curl/curl.h>

#include <memory>

namespace veska::testing {

using nlohmann::json;

namespace {

// libcurl write callback appending each chunk to the std::string given as WRITEDATA; returning the
// full byte count tells curl every byte was taken.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

Result<json> WebDriver::command(const std::string& method, const std::string& path, const json& body,
                                std::chrono::milliseconds timeout) const {
  // Each call uses its own handle, freed by the unique_ptr on every return path.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return make_error("curl_easy_init failed");
  const std::string url = base_ + path;
  std::string response;
  std::string payload = body.is_null() ? std::string() : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // NOPROXY "*" keeps proxy settings in the environment from routing these loopback requests.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
  if (method == "POST") {
    // A POST always sends a JSON body; a null body becomes an empty object.
    if (payload.empty()) payload = "{}";
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  const CURLcode code = curl_easy_perform(curl.get());
  curl_slist_free_all(headers);
  if (code != CURLE_OK) return make_error(std::string("webdriver request failed: ") + curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Parsing without exceptions marks bad text as discarded; a reply must be a JSON object, and a
  // missing value member becomes null.
  json reply = json::parse(response, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) return make_error("webdriver reply is not JSON: " + response);
  json value = reply.contains("value") ? reply["value"] : json(nullptr);
  // Errors come with a 4xx/5xx status; a script's own value may well hold an "error" member.
  if (status >= 400) {
    if (!value.is_object() || !value.contains("error")) return make_error("webdriver status " + std::to_string(status));
    // The error text is "<error>: <message>", with the message empty when absent; a 4xx/5xx reply
    // without an error member gives only the status.
    return make_error(value["error"].get<std::string>() + ": " + value.value("message", std::string()));
  }
  return value;
}

bool WebDriver::ready() const {
  // A 2-second limit instead of the 120-second default keeps each poll of wait_until short.
  auto status = command("GET", "/status", nullptr, std::chrono::seconds(2));
  return status.ok();
}

Status WebDriver::new_session(const std::string& binary, const json& args, std::chrono::milliseconds timeout) {
  const json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
  return open_session(capabilities, timeout);
}

Status WebDriver::attach_session(std::chrono::milliseconds timeout) {
  return open_session({{"capabilities", json::object()}}, timeout);
}

Status WebDriver::open_session(const json& capabilities, std::chrono::milliseconds timeout) {
  auto reply = command("POST", "/session", capabilities, timeout);
  if (!reply) return std::move(reply).take_error();
  if (!reply->contains("sessionId")) return make_error("no session id in " + reply->dump());
  // session_ is stored before the timeouts call, which goes through session_command and needs it.
  session_ = (*reply)["sessionId"].get<std::string>();
  // Script and page-load limits are set in milliseconds: 60 and 30 seconds.
  auto timeouts = session_command("POST", "/timeouts", {{"script", 60000}, {"pageLoad", 30000}});
  if (!timeouts) return std::move(timeouts).take_error();
  return ok_status();
}

Status WebDriver::delete_session() {
  if (session_.empty()) return ok_status();
  auto reply = command("DELETE", "/session/" + session_, nullptr, std::chrono::seconds(30));
  // The id is cleared even when the request fails, so a second call does nothing.
  session_.clear();
  if (!reply) return std::move(reply).take_error();
  return ok_status();
}

Result<json> WebDriver::session_command(const std::string& method, const std::string& path, const json& body) const {
  if (session_.empty()) return make_error("no session");
  return command(method, "/session/" + session_ + path, body);
}

Result<json> WebDriver::execute(const std::string& script, const json& args) const {
  return session_command("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

Result<json> WebDriver::execute_async(const std::string& script, const json& args) const {
  return session_command("POST", "/execute/async", {{"script", script}, {"args", args}});
}

}  // namespace veska::testing

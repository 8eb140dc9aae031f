#pragma once
// A small W3C WebDriver client (libcurl + JSON) for WebKitWebDriver on 127.0.0.1.
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace veska::testing {

class WebDriver {
 public:
  explicit WebDriver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  // One command; the reply's "value", or its error text ("<error>: <message>").
  Result<nlohmann::json> command(const std::string& method, const std::string& path,
                                 const nlohmann::json& body = nullptr,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;

  // True once the driver answers /status.
  bool ready() const;

  // Starts a session whose browser is `binary` started with `args`.
  Status new_session(const std::string& binary, const nlohmann::json& args,
                     std::chrono::milliseconds timeout = std::chrono::seconds(90));
  // Starts a session on the browser the driver was told to reach (--target).
  Status attach_session(std::chrono::milliseconds timeout = std::chrono::seconds(90));
  Status delete_session();
  const std::string& session_id() const { return session_; }

  // Runs `script` as a function body in the page; its return value (a promise
  // is awaited).
  Result<nlohmann::json> execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array()) const;
  // Runs `script` with a callback as its last argument; the value passed to it.
  Result<nlohmann::json> execute_async(const std::string& script,
                                       const nlohmann::json& args = nlohmann::json::array()) const;

  // Shorthand for session commands: "/session/<id>" + path.
  Result<nlohmann::json> session_command(const std::string& method, const std::string& path,
                                         const nlohmann::json& body = nullptr) const;

 private:
  Status open_session(const nlohmann::json& capabilities, std::chrono::milliseconds timeout);

  std::string base_;
  std::string session_;
};

}  // namespace veska::testing

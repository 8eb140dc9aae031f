#pragma once
// Starts the real executable under WebKitWebDriver (`--automation`) and runs
// script in its page. For GUI tests; needs a display (the test command runs
// ctest under Xvfb).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/process.h"
#include "support/webdriver.h"

namespace veska::testing {

struct VeskaAppOptions {
  std::filesystem::path executable;  // the veska binary
  std::filesystem::path data_home;   // XDG_DATA_HOME for the app
  std::vector<std::pair<std::string, std::string>> env;  // further variables
  std::vector<std::string> args = {"--automation"};      // the app's arguments
  // The folder the app (and the programs it starts) runs in; the test's own when absent.
  std::optional<std::filesystem::path> working_dir;
  // How long the driver may take to start the app and open the session.
  std::chrono::milliseconds session_timeout = std::chrono::seconds(90);
};

// Live children of `parent` whose executable name (as the kernel keeps it,
// at most 15 characters) matches the start of `name`.
std::vector<pid_t> children_named(pid_t parent, const std::string& name);

// The variables every app started by a test gets: XDG_DATA_HOME, a closed
// loopback control plane, XDG_CONFIG_HOME beside the data, no accessibility
// bus, and no session bus unless the run already has one (so none is started
// on the app's behalf).
std::vector<std::pair<std::string, std::string>> headless_environment(const std::filesystem::path& data_home);

// The executable started on its own, not through the driver, with the
// variables of headless_environment (the given ones in their place) and its
// standard error collected. Stopped with its tree when the object goes.
class DirectVeska {
 public:
  static Result<std::unique_ptr<DirectVeska>> start(const std::filesystem::path& executable,
                                                    const std::filesystem::path& data_home,
                                                    std::vector<std::pair<std::string, std::string>> env = {},
                                                    std::vector<std::string> args = {});
  ~DirectVeska();
  DirectVeska(const DirectVeska&) = delete;
  DirectVeska& operator=(const DirectVeska&) = delete;

  pid_t pid() const { return process_.pid(); }
  // The exit status once it has ended; nullopt while it still runs after `timeout`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
  // Ends it (SIGTERM) and gives its exit status.
  int terminate();
  // Everything it has written to standard error so far.
  const std::string& error_output();

 private:
  explicit DirectVeska(platform::ChildProcess process);

  platform::ChildProcess process_;
  int stderr_fd_ = -1;
  std::string error_output_;
  std::optional<int> status_;
};

class VeskaApp {
 public:
  // Starts the driver, a session (which starts the app) and waits until the
  // page has loaded with the shell's script in it.
  static Result<std::unique_ptr<VeskaApp>> start(const VeskaAppOptions& options);
  // Ends the session and stops the driver together with the app.
  ~VeskaApp();
  VeskaApp(const VeskaApp&) = delete;
  VeskaApp& operator=(const VeskaApp&) = delete;

  WebDriver& driver() { return driver_; }
  // The app's process id, as a child of the driver.
  pid_t app_pid() const { return app_pid_; }

  // These three give a driver failure as {"webdriverError": text}, so tests
  // can compare results directly.
  // Runs `script` (a function body) in the page and gives its return value.
  nlohmann::json run(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Posts {cmd, args} on the top frame's channel itself, without the shim, and
  // gives the reply as the page received it.
  nlohmann::json post(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
  // Calls through the page's shim: {"resolved": value} or {"rejected": error, "type": typeof error}.
  nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
  // The same, with every object's members in the order the page received them,
  // so comparing it with an ordered_json literal also checks the order.
  nlohmann::ordered_json invoke_ordered(const std::string& cmd,
                                        const nlohmann::json& args = nlohmann::json::object());
  // Polls a script expression in the page until it is truthy.
  bool wait_for(const std::string& expression, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Saves a screenshot of the page as PNG.
  Status save_screenshot(const std::filesystem::path& png);
  // Closes the window and waits until the app's process has ended.
  bool close_window_and_wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Opens a new session on the running app through a driver of its own, for
  // when the driver ended the last one (it does when the page's process ends).
  Status reattach();

 private:
  VeskaApp(platform::ChildProcess driver_process, int port);

  platform::ChildProcess driver_process_;  // the app's parent
  std::optional<platform::ChildProcess> attached_driver_process_;
  WebDriver driver_;
  pid_t app_pid_ = -1;
};

// The driver's id of the first element of the app's page that `xpath` finds;
// a test failure and "" when there is none.
std::string element_id(VeskaApp& app, const std::string& xpath);

}  // namespace veska::testing

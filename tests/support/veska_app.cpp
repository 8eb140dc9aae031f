/*
 * Starts the real executable for tests, either directly with its standard error piped
 * (DirectVeska) or through WebKitWebDriver, which launches the app when a session opens
 * (VeskaApp). Both hand the child headless_environment, with any variable the test sets itself
 * replacing the default of that name. VeskaApp::start waits for the driver, opens the session,
 * finds the app's process among the driver's children and waits for the page; run, post, invoke
 * and wait_for then send script through the WebDriver client, and reattach moves that client to a
 * second driver on the same app.
 */
#include "support/veska_app.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process_tree.h"
#include "support/process_probe.h"

namespace veska::testing {

using nlohmann::json;

namespace {

// An ephemeral loopback port that was free a moment ago.
int free_port() {
  // Binding to port 0 lets the kernel pick a free port, which getsockname reports; the socket is
  // closed again, so the port is not held for the driver that binds it later.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> headless_environment(const std::filesystem::path& data_home) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"XDG_DATA_HOME", data_home.string()},
      // The app under test never reaches outside services or the user's own
      // keys: the control plane is a closed loopback port and secrets are
      // sealed with a key file beside the test's data.
      {"VESKA_CONTROL_PLANE_URL", "http://127.0.0.1:9"},
      {"XDG_CONFIG_HOME", (data_home / "config").string()},
      {"NO_AT_BRIDGE", "1"},
  };
  // Without any session bus GTK would start one through X11 autolaunch, and it
  // outlives the test; the test command provides one for the whole run.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    // Any address set here keeps GTK from autolaunching a bus; this one is a socket path inside
    // the test's data folder.
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (data_home / "no-session-bus").string());
  }
  return env;
}

std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (pid_t pid : veska::testing::processes_matching(name)) {
    const auto stat = veska::platform::read_process_stat(pid);
    // The kernel keeps at most 15 characters of the name, so a longer name is compared by its
    // first 15; a process gone since the match has no stat and is skipped.
    if (stat && stat->name == name.substr(0, 15) && stat->parent == parent) found.push_back(pid);
  }
  return found;
}

DirectVeska::DirectVeska(platform::ChildProcess process) : process_(std::move(process)) {
  // The web view's helper processes inherit the pipe and may hold it open
  // after the app has gone, so it is only ever read without waiting.
  stderr_fd_ = process_.take_stderr();
  ::fcntl(stderr_fd_, F_SETFL, ::fcntl(stderr_fd_, F_GETFL) | O_NONBLOCK);
}

Result<std::unique_ptr<DirectVeska>> DirectVeska::start(const std::filesystem::path& executable,
                                                        const std::filesystem::path& data_home,
                                                        std::vector<std::pair<std::string, std::string>> env,
                                                        std::vector<std::string> args) {
  auto overlay = headless_environment(data_home);
  // Defaults whose name the caller also sets are dropped before the caller's are appended, so each
  // name appears once; e.g. a caller's XDG_CONFIG_HOME replaces the one beside data_home.
  std::erase_if(overlay, [&](const auto& entry) {
    return std::any_of(env.begin(), env.end(), [&](const auto& own) { return own.first == entry.first; });
  });
  overlay.insert(overlay.end(), env.begin(), env.end());
  auto child = platform::spawn_process({.program = executable,
                                        .args = std::move(args),
                                        .env_overlay = std::move(overlay),
                                        .pipe_stderr = true});
  if (!child) return std::move(child).take_error();
  return std::unique_ptr<DirectVeska>(new DirectVeska(std::move(child).value()));
}

DirectVeska::~DirectVeska() {
  // Only a child whose exit has not been seen is killed with its tree and reaped; a set status_
  // means it was already reaped.
  if (!status_) {
    (void)process_.kill_tree();
    process_.wait();
  }
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

std::optional<int> DirectVeska::wait_for_exit(std::chrono::milliseconds timeout) {
  veska::testing::wait_until(
      [&] {
        // try_wait does not block; once a status is seen it is kept in status_, so the child is
        // never waited for twice and later calls return at once.
        if (!status_) status_ = process_.try_wait();
        return status_.has_value();
      },
      timeout);
  return status_;
}

int DirectVeska::terminate() {
  // SIGTERM goes to the app alone; only if it has not exited within 30 seconds is the whole tree
  // killed and reaped with a blocking wait. Repeated calls return the kept status.
  if (!status_) {
    ::kill(process_.pid(), SIGTERM);
    if (!wait_for_exit(std::chrono::seconds(30))) {
      (void)process_.kill_tree();
      status_ = process_.wait();
    }
  }
  return *status_;
}

const std::string& DirectVeska::error_output() {
  char buffer[4096];
  // Reads until read gives 0 at end of file or -1 while the nonblocking pipe is empty for now;
  // output accumulates in error_output_ across calls.
  for (ssize_t n; (n = ::read(stderr_fd_, buffer, sizeof buffer)) > 0;) error_output_.append(buffer, static_cast<size_t>(n));
  return error_output_;
}

VeskaApp::VeskaApp(platform::ChildProcess driver_process, int port)
    : driver_process_(std::move(driver_process)), driver_(port) {}

Result<std::unique_ptr<VeskaApp>> VeskaApp::start(const VeskaAppOptions& options) {
  if (std::getenv("DISPLAY") == nullptr) return make_error("no display: GUI tests run under xvfb-run (scripts/test.sh)");
  const int port = free_port();
  if (port <= 0) return make_error("no free port for the driver");
  auto driver_path = platform::find_program("WebKitWebDriver", std::getenv("PATH") ? std::getenv("PATH") : "");
  if (!driver_path) return make_error("WebKitWebDriver not found (Debian package webkit2gtk-driver)");

  platform::SpawnOptions spawn{.program = *driver_path, .args = {"--port=" + std::to_string(port)}};
  // The test's own variables take the place of the defaults of the same name.
  spawn.env_overlay = headless_environment(options.data_home);
  std::erase_if(spawn.env_overlay, [&](const auto& entry) {
    return std::any_of(options.env.begin(), options.env.end(), [&](const auto& own) { return own.first == entry.first; });
  });
  spawn.env_overlay.insert(spawn.env_overlay.end(), options.env.begin(), options.env.end());
  spawn.working_dir = options.working_dir;
  auto process = platform::spawn_process(spawn);
  if (!process) return std::move(process).take_error();
  std::unique_ptr<VeskaApp> app(new VeskaApp(std::move(process).value(), port));

  if (!veska::testing::wait_until([&] { return app->driver_.ready(); }, std::chrono::seconds(30))) {
    return make_error("WebKitWebDriver did not answer on port " + std::to_string(port));
  }
  // Opening the session makes the driver start the executable with options.args, so the app's
  // process only exists after this succeeds.
  if (auto session = app->driver_.new_session(options.executable.string(), json(options.args), options.session_timeout);
      !session) {
    return make_error("new session: " + session.error());
  }
  const std::string name = options.executable.filename().string();
  const pid_t driver_pid = app->driver_process_.pid();
  // The wait's own result is ignored; the count below decides, and no match or several matches
  // both fail, since the app's process would be unknown or ambiguous.
  veska::testing::wait_until([&] { return !children_named(driver_pid, name).empty(); }, std::chrono::seconds(30));
  const auto children = children_named(driver_pid, name);
  if (children.size() != 1) return make_error("cannot find the app's process under the driver");
  app->app_pid_ = children.front();

  // The page counts as loaded once readyState is complete and the shell's script has defined
  // window.__VESKA_SHELL__, which invoke relies on.
  if (!app->wait_for("document.readyState === 'complete' && !!window.__VESKA_SHELL__")) {
    return make_error("the page did not load");
  }
  return app;
}

VeskaApp::~VeskaApp() {
  (void)driver_.delete_session();
  if (attached_driver_process_) {
    (void)attached_driver_process_->kill_tree();
    attached_driver_process_->wait();
  }
  (void)driver_process_.kill_tree();
  driver_process_.wait();
}

Status VeskaApp::reattach() {
  // The driver that started the app gave it the address to be reached at.
  std::ifstream environ("/proc/" + std::to_string(app_pid_) + "/environ", std::ios::binary);
  const std::string entries{std::istreambuf_iterator<char>(environ), std::istreambuf_iterator<char>()};
  const std::string name = "WEBKIT_INSPECTOR_SERVER=";
  const auto at = entries.find(name);
  if (at == std::string::npos) return make_error("the app has no inspector address");
  // The value runs from after the name to the next NUL; when no NUL follows, find gives npos and
  // substr takes the rest of the file.
  const std::string address = entries.substr(at + name.size(), entries.find('\0', at) - at - name.size());

  const int port = free_port();
  auto driver_path = platform::find_program("WebKitWebDriver", std::getenv("PATH") ? std::getenv("PATH") : "");
  if (port <= 0 || !driver_path) return make_error("no driver to reattach with");
  auto process = platform::spawn_process(
      {.program = *driver_path, .args = {"--port=" + std::to_string(port), "--target=" + address}});
  if (!process) return std::move(process).take_error();
  // A driver left from an earlier reattach is killed before its handle is replaced;
  // driver_process_ stays, as the app's parent.
  if (attached_driver_process_) (void)attached_driver_process_->kill_tree();
  attached_driver_process_ = std::move(process).value();
  driver_ = WebDriver(port);
  if (!veska::testing::wait_until([&] { return driver_.ready(); }, std::chrono::seconds(30))) {
    return make_error("the driver did not answer");
  }
  return driver_.attach_session();
}

namespace {

json value_or_error(Result<json> result) {
  return result.ok() ? std::move(result).value() : json{{"webdriverError", result.error()}};
}

}  // namespace

json VeskaApp::run(const std::string& script, const json& args) { return value_or_error(driver_.execute(script, args)); }

// The rejection handler also calls done, so a rejected postMessage reply ends the script with
// {thrown: text} instead of running into the script timeout.
json VeskaApp::post(const std::string& cmd, const json& args) {
  return value_or_error(driver_.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.webkit.messageHandlers.veska.postMessage({cmd: arguments[0], args: arguments[1]})"
      "  .then(done, (e) => done({thrown: String(e)}));",
      json::array({cmd, args})));
}

// undefined is turned into null, which JSON can carry, so a command with no value still yields a
// resolved member; a rejection carries the value and its typeof.
json VeskaApp::invoke(const std::string& cmd, const json& args) {
  return value_or_error(driver_.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__VESKA_SHELL__.invoke(arguments[0], arguments[1])"
      "  .then((v) => done({resolved: v === undefined ? null : v}), (e) => done({rejected: e, type: typeof e}));",
      json::array({cmd, args})));
}

nlohmann::ordered_json VeskaApp::invoke_ordered(const std::string& cmd, const json& args) {
  // The page writes the outcome as text: the driver's own transfer need not keep the order.
  auto text = driver_.execute_async(
      "const done = arguments[arguments.length - 1];"
      "window.__VESKA_SHELL__.invoke(arguments[0], arguments[1])"
      "  .then((v) => done(JSON.stringify({resolved: v === undefined ? null : v})),"
      "        (e) => done(JSON.stringify({rejected: e, type: typeof e})));",
      json::array({cmd, args}));
  if (!text.ok()) return {{"webdriverError", text.error()}};
  if (!text->is_string()) return {{"webdriverError", "not text: " + text->dump()}};
  return nlohmann::ordered_json::parse(text->get<std::string>(), nullptr, false);
}

std::string element_id(VeskaApp& app, const std::string& xpath) {
  // The key W3C WebDriver names an element reference by.
  static const std::string kWebElement = "element-6066-11e4-a52e-4f735466cecf";
  auto found = app.driver().session_command("POST", "/element", {{"using", "xpath"}, {"value", xpath}});
  if (!found.ok()) {
    ADD_FAILURE() << xpath << ": " << found.error();
    return "";
  }
  return (*found)[kWebElement].get<std::string>();
}

bool VeskaApp::wait_for(const std::string& expression, std::chrono::milliseconds timeout) {
  return veska::testing::wait_until(
      [&] {
        // The expression is wrapped in !!( ) so any truthy value becomes true; a driver error or a
        // non-boolean reply counts as not yet.
        auto value = driver_.execute("return !!(" + expression + ");");
        return value.ok() && value->is_boolean() && value->get<bool>();
      },
      timeout);
}

Status VeskaApp::save_screenshot(const std::filesystem::path& png) {
  auto shot = driver_.session_command("GET", "/screenshot");
  if (!shot) return std::move(shot).take_error();
  const std::string encoded = shot->get<std::string>();
  // Base64 decode.
  std::string bytes;
  // buffer collects 6 bits per Base64 character and bits counts those not yet emitted; once 8 are
  // pending, the top 8 become one byte. Four characters give 24 bits and three bytes; padding and
  // other characters are skipped.
  int buffer = 0, bits = 0;
  for (char c : encoded) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    buffer = (buffer << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  std::ofstream(png, std::ios::binary) << bytes;
  return ok_status();
}

bool VeskaApp::close_window_and_wait(std::chrono::milliseconds timeout) {
  (void)driver_.session_command("DELETE", "/window");
  return veska::testing::wait_until([&] { return !veska::testing::process_running(app_pid_); }, timeout);
}

}  // namespace veska::testing

#pragma once
// The web-view application shell: one native window showing the embedded page,
// the command bridge between page and host, events to the page, and the state
// registry. The Linux implementation is GTK 3 + WebKitGTK 4.1.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/app_handle.h"
#include "platform/embedded_assets.h"
#include "platform/invocation.h"
#include "platform/shell_permissions.h"

namespace veska::platform {

struct WindowConfig {
  std::string label;
  std::string url;  // relative to the app origin, e.g. "index.html"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// The application configuration handed to the shell at start-up.
struct PageContext {
  std::string identifier;  // the window's class and icon name
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;
  // The default window icon: square, raw RGBA (size * size * 4 bytes).
  std::span<const std::uint8_t> window_icon_rgba;
  int window_icon_size = 0;
  PermissionSet permissions;  // the shell's own operations the page may call
  std::span<const EmbeddedAsset> assets;
};

// Where the web view keeps the page's storage under the data folder. Start-up
// makes both folders private and writable before the shell opens them.
struct WebViewStorage {
  std::filesystem::path data;   // webview/
  std::filesystem::path cache;  // webview/cache/
};

inline WebViewStorage web_view_storage(const std::filesystem::path& data_dir) {
  return {data_dir / "webview", data_dir / "webview" / "cache"};
}

struct ShellAutomation;

struct ShellOptions {
  // When given (webdriver_automation(), shell_automation.h), a WebDriver
  // session (WebKitWebDriver) may drive the one web view.
  const ShellAutomation* automation = nullptr;
  // The application-data folder, resolved and claimed at start-up; the web
  // view keeps its storage under it (web_view_storage). Required.
  std::filesystem::path data_dir;
};

enum class RunEvent {
  Ready,          // the event loop started; windows exist and setup has run
  ExitRequested,  // the last window closed; never refused here
  Exit,           // the event loop ended; the last event
};

// What the setup hook reaches while the application is set up.
class SetupContext {
 public:
  virtual ~SetupContext() = default;
  virtual AppHandle handle() = 0;
  virtual const PageContext& page_context() = 0;
  // The application-data folder the shell was given (ShellOptions::data_dir).
  virtual Result<std::filesystem::path> app_data_dir() = 0;
};

// Runs once, on the main thread, after the windows are created and before any
// command is served. An error ends the program ("Failed to setup app: ...").
using SetupHook = std::function<Status(SetupContext&)>;
using RunEventCallback = std::function<void(const AppHandle&, RunEvent)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs the event loop on the calling (main) thread until the window closes,
  // then calls `on_event` with Exit and ends the process with status 0.
  [[noreturn]] virtual void run(RunEventCallback on_event) = 0;
};

class ShellBuilder {
 public:
  ShellBuilder& setup(SetupHook hook);
  ShellBuilder& invoke_handler(InvokeHandler handler);
  // Opens the display and prepares the web context; the window is created
  // when run() starts the loop.
  Result<std::unique_ptr<Shell>> build(int& argc, char**& argv, PageContext context, ShellOptions options);

 private:
  SetupHook setup_;
  InvokeHandler invoke_handler_;
};

}  // namespace veska::platform

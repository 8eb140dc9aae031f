// The shell on Linux: a GTK 3 window holding a WebKitGTK 4.1 web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/display_loss.h"
#include "platform/fatal.h"
#include "platform/glib_handle.h"
#include "platform/process_tree.h"
#include "platform/shell.h"
#include "platform/shell_automation_gtk.h"
#include "platform/shell_bridge.h"
#include "platform/shell_gtk_window.h"
#include "platform/shell_scheme.h"
#include "platform/shell_shim.h"

namespace veska::platform {

namespace {

using nlohmann::json;

constexpr const char* kMessageHandler = "veska";

// A fresh secret for this run, as 32 hex digits.
std::string random_page_key() {
  unsigned char bytes[16];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    fatal("cannot read random bytes for the bridge", std::strerror(errno));
  }
  std::string key;
  for (unsigned char b : bytes) {
    key += "0123456789abcdef"[b >> 4];
    key += "0123456789abcdef"[b & 15];
  }
  return key;
}

// Whether a child of this process has the given (kernel-truncated) name.
bool has_child_named(std::string_view name) {
  const pid_t self = ::getpid();
  for (const ProcessStat& process : read_process_stats()) {
    if (process.parent == self && process.name == name && process.state != 'Z') return true;
  }
  return false;
}

// Runs `fn` on the main thread: at once when called there, otherwise queued.
template <class Fn>
void on_main_thread(Fn fn) {
  auto* heap = new Fn(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<Fn*>(data); });
}

class GtkShell;

// The shell whose loop runs, for the one callback that cannot be given it.
std::atomic<GtkShell*> running_shell{nullptr};

// The display is gone for good: the app ends by its usual exit, so what it
// started ends with it.
void end_without_display();

// What commands and tasks hold on to; outlives the window.
class ShellAppContext final : public AppContext {
 public:
  void emit_event(std::string_view name, std::string payload_json) override;
  StateRegistry& state_registry() override { return registry_; }

  std::atomic<GtkShell*> shell{nullptr};

 private:
  StateRegistry registry_;
};

// A page message waiting for its reply. Released on the main thread only,
// since the WebKit objects it holds are not thread-safe.
struct PendingReply {
  Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  GObjectPtr<JSCContext> context;
};

std::shared_ptr<PendingReply> hold_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto* pending = new PendingReply{decltype(PendingReply::reply)(webkit_script_message_reply_ref(reply)),
                                    GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(context)))};
  return std::shared_ptr<PendingReply>(pending, [](PendingReply* p) { on_main_thread([p] { delete p; }); });
}

class GtkShell final : public Shell, public WindowOperations, public SetupContext {
 public:
  GtkShell(PageContext context, ShellOptions options, SetupHook setup, InvokeHandler handler)
      : page_(std::move(context)),
        options_(options),
        setup_(std::move(setup)),
        app_context_(std::make_shared<ShellAppContext>()),
        handle_(app_context_),
        page_key_(random_page_key()),
        bridge_(page_.permissions, std::move(handler), handle_,
                AppIdentity{page_.product_name, page_.identifier, page_.version, shell_version()}, *this,
                page_key_),
        start_url_(std::string(kAppOrigin) + "/" + page_.windows.front().url) {}

  [[noreturn]] void run(RunEventCallback on_event) override {
    on_event_ = std::move(on_event);
    create_main_window();
    app_context_->shell = this;
    if (setup_) {
      if (auto status = setup_(*this); !status) fatal("Failed to setup app", status.error());
    }
    running_shell = this;
    if (on_event_) on_event_(handle_, RunEvent::Ready);
    gtk_main();
    flush_web_data();
    end_run();
    std::exit(0);
  }

  // The display went away: nothing can be drawn or flushed any more, but the
  // exit handling runs as when the window closes.
  [[noreturn]] void end_without_display() {
    std::fputs("veska: the connection to the display was lost; exiting\n", stderr);
    end_run();
    std::fflush(nullptr);
    ::_exit(1);
  }

  // SetupContext
  AppHandle handle() override { return handle_; }
  const PageContext& page_context() override { return page_; }
  Result<std::filesystem::path> app_data_dir() override {
    if (options_.data_dir.empty()) return make_error("no data folder was given to the shell");
    return options_.data_dir;
  }

  // WindowOperations
  ShellOperations window_operations() override {
    return gtk_window_operations([this] { return GtkWindowParts{window_, web_view_, window_state_}; });
  }
  void run_page_script(std::string script) override {
    if (web_view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(web_view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void emit(std::string_view event, std::string payload) { bridge_.emit(event, std::move(payload)); }

 private:
  static std::string shell_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }

  WebKitWebContext* make_web_context();
  void flush_web_data();

  void end_run() {
    running_shell = nullptr;
    app_context_->shell = nullptr;
    if (on_event_) {
      on_event_(handle_, RunEvent::ExitRequested);
      on_event_(handle_, RunEvent::Exit);
    }
    std::fflush(stdout);
  }
  void create_main_window();

  static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  void load_start_page();
  void show_page_error();

  PageContext page_;
  ShellOptions options_;
  SetupHook setup_;
  RunEventCallback on_event_;
  std::shared_ptr<ShellAppContext> app_context_;
  AppHandle handle_;
  std::string page_key_;
  Bridge bridge_;
  // The one address the main frame shows; the shell loads it once, and the
  // page may reload it.
  std::string start_url_;
  bool start_load_pending_ = true;
  // When the page's process last ended, by the monotonic clock; 0 before.
  gint64 page_process_ended_at_ = 0;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  GObjectPtr<WebKitWebsiteDataManager> data_manager_;
  GdkWindowState window_state_ = static_cast<GdkWindowState>(0);
};

void end_without_display() {
  if (GtkShell* shell = running_shell.load()) shell->end_without_display();
}

void ShellAppContext::emit_event(std::string_view name, std::string payload_json) {
  on_main_thread([this, name = std::string(name), payload = std::move(payload_json)]() mutable {
    if (GtkShell* target = shell.load()) target->emit(name, std::move(payload));
  });
}

WebKitWebContext* GtkShell::make_web_context() {
  // The page's storage lives under the application-data folder, in folders
  // start-up made private and writable. Never a throwaway store instead: the
  // conversations would look gone and what the user writes would be lost.
  auto dir = app_data_dir();
  if (!dir) fatal("no folder for the page's storage", dir.error());
  const WebViewStorage storage = web_view_storage(*dir);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", storage.data.c_str(), "base-cache-directory", storage.cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  data_manager_.reset(manager);

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkShell::serve_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (options_.automation) options_.automation->allow(context, page_, &web_view_);
  return context;
}

// The web view's storage process commits local storage a moment after the
// page writes it, and it dies with this process. Once the window is gone, wait
// (boundedly) for the page's process to end and for one round trip through the
// storage process, so what the page stored last survives a restart.
void GtkShell::flush_web_data() {
  const gint64 deadline = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < deadline && has_child_named("WebKitWebProces")) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  if (!data_manager_) return;
  // On the heap: a reply that comes after the deadline must find it still there.
  auto* fetched = new bool(false);
  webkit_website_data_manager_fetch(
      data_manager_.get(), WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, nullptr,
      [](GObject* manager, GAsyncResult* result, gpointer done) {
        GList* records = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
        g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        *static_cast<bool*>(done) = true;
      },
      fetched);
  // A periodic wake-up keeps the loop from blocking past the deadline.
  const guint wake = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!*fetched && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  if (*fetched) delete fetched;
}

void GtkShell::create_main_window() {
  const WindowConfig& config = page_.windows.front();
  GObjectPtr<WebKitWebContext> context(make_web_context());

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string shim = page_shim_script(page_key_);
  Owned<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
      shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  g_signal_connect(content.get(), "script-message-with-reply-received::veska", G_CALLBACK(&GtkShell::on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandler, nullptr);

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                           content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                           options_.automation != nullptr ? TRUE : FALSE, nullptr));

  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(web_view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
  g_signal_connect(web_view_, "web-process-terminated", G_CALLBACK(&GtkShell::on_page_process_ended), this);
  // New windows are refused: the page has exactly one.
  g_signal_connect(web_view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // The page (or an automation session) asked to close: close the window.
  g_signal_connect(web_view_, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                     GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
                     if (GTK_IS_WINDOW(toplevel)) gtk_widget_destroy(toplevel);
                   }),
                   nullptr);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_role(window_, config.label.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (page_.window_icon_size > 0 &&
      page_.window_icon_rgba.size() == static_cast<size_t>(page_.window_icon_size * page_.window_icon_size * 4)) {
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(page_.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        page_.window_icon_size, page_.window_icon_size,
                                                        page_.window_icon_size * 4, nullptr, nullptr));
    gtk_window_set_icon(window_, icon.get());
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  // Files dropped on the window are refused rather than opened by the view.
  gtk_drag_dest_unset(GTK_WIDGET(web_view_));

  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->window_state_ = event->new_window_state;
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     shell->window_ = nullptr;
                     shell->web_view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  gtk_widget_show_all(GTK_WIDGET(window_));
  load_start_page();
}

void GtkShell::load_start_page() {
  start_load_pending_ = true;
  webkit_web_view_load_uri(web_view_, start_url_.c_str());
}

// Shown in place of the page when its process keeps ending: reloading from
// here loads the start page again.
constexpr const char* kPageErrorHtml = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Veska</title>
<style>
  body { font: 15px system-ui, sans-serif; background: #14161a; color: #e8e8ea; display: grid;
         place-items: center; height: 100vh; margin: 0; }
  main { max-width: 28em; text-align: center; }
  button { font: inherit; padding: 0.5em 1.4em; border-radius: 6px; border: 0; background: #5b7cfa; color: #fff; }
</style></head>
<body><main>
  <h1>Veska stopped working</h1>
  <p>Its window ended unexpectedly twice in a row.</p>
  <button id="reload" autofocus>Reload</button>
</main>
<script>document.getElementById("reload").addEventListener("click", () => location.reload());</script>
</body></html>
)HTML";

void GtkShell::show_page_error() {
  start_load_pending_ = true;
  webkit_web_view_load_alternate_html(web_view_, kPageErrorHtml, start_url_.c_str(), start_url_.c_str());
}

void GtkShell::serve_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  SchemeResponse response{404, "text/plain", "not found"};
  if (is_app_origin(webkit_uri_scheme_request_get_uri(request))) {
    GCharPtr path(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
    if (path) response = serve_asset(shell->page_.assets, path.get());
  }
  auto* body = new std::string(std::move(response.body));
  GObjectPtr<GInputStream> stream;
  gint64 size = 0;
  {
    Owned<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body));
    size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    stream.reset(g_memory_input_stream_new_from_bytes(bytes.get()));
  }
  GObjectPtr<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  auto pending = hold_reply(reply, jsc_value_get_context(value));
  // The envelope goes back as text: a structured value would lose the order
  // of its members on the way and cost more to build.
  auto send = [pending](std::string envelope) {
    on_main_thread([pending, envelope = std::move(envelope)] {
      GObjectPtr<JSCValue> result(jsc_value_new_string(pending->context.get(), envelope.c_str()));
      webkit_script_message_reply_return_value(pending->reply.get(), result.get());
    });
  };
  // Only the app's own page may use the bridge (the bridge checks that the
  // message comes from its top frame).
  const char* uri = shell->web_view_ != nullptr ? webkit_web_view_get_uri(shell->web_view_) : nullptr;
  if (uri == nullptr || !is_app_origin(uri)) {
    send(reply_envelope({false, json(std::string(kNotTheAppsPage)).dump()}));
    return TRUE;
  }
  // The shim sends its message as JSON text. Anything else comes from
  // elsewhere, and is refused before it is converted (a deep value would
  // cost the window seconds).
  if (!jsc_value_is_string(value)) {
    send(reply_envelope({false, json(std::string(kNotTheAppsPage)).dump()}));
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  shell->bridge_.handle(text ? std::string_view(text.get()) : std::string_view("null"), std::move(send));
  return TRUE;
}

namespace {

bool is_web_link(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

// A link to the web that the user clicked opens in the desktop's browser;
// anything else that would leave the app is dropped.
void open_outside_if_clicked(WebKitNavigationAction* action, std::string_view uri) {
  if (!is_web_link(uri) || !webkit_navigation_action_is_user_gesture(action)) return;
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return;
  const std::string target(uri);
  g_app_info_launch_default_for_uri_async(target.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string_view target = uri != nullptr ? uri : "";
      // The view shows the start page and nothing else: the shell's own load
      // of it and reloads pass; links, forms and scripts lead nowhere, even
      // to the app's other addresses or back to the start page itself.
      const bool start_page = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target == shell->start_url_;
      const auto kind = webkit_navigation_action_get_navigation_type(action);
      if (start_page && (shell->start_load_pending_ || kind == WEBKIT_NAVIGATION_TYPE_RELOAD)) {
        shell->start_load_pending_ = false;
        webkit_policy_decision_use(decision);
      } else {
        open_outside_if_clicked(action, target);
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // Nothing is downloaded or handed to another program.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document has none of the old one's listeners.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->bridge_.page_reset();
}

void GtkShell::on_page_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  // A process that ended again this soon after the last one would only end
  // again: the user gets a way to try once more instead of a reload loop.
  constexpr gint64 kAgainWithin = 10 * G_USEC_PER_SEC;
  auto* shell = static_cast<GtkShell*>(self);
  const gint64 now = g_get_monotonic_time();
  const bool again = shell->page_process_ended_at_ != 0 && now - shell->page_process_ended_at_ < kAgainWithin;
  shell->page_process_ended_at_ = now;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used more memory than it may"
                                                                         : "it was ended";
  std::fprintf(stderr, "veska: the page's process ended (%s); %s\n", why,
               again ? "it ended again at once, so the window offers a reload" : "reloading the page");
  if (again) {
    shell->show_page_error();
  } else {
    // The page keeps what it needs in its storage and restores it on load.
    shell->load_start_page();
  }
}

}  // namespace

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(int& argc, char**& argv, PageContext context,
                                                   ShellOptions options) {
  if (context.windows.empty()) return make_error("the application configuration names no window");
  if (!gtk_init_check(&argc, &argv)) return make_error("cannot open the display");
  on_display_lost(end_without_display);
  // The identifier is the window's class (X11 WM_CLASS, Wayland app id) and
  // its themed icon, the names the installed desktop entry carries.
  g_set_prgname(context.identifier.c_str());
  gdk_set_program_class(context.identifier.c_str());
  gtk_window_set_default_icon_name(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  return std::unique_ptr<Shell>(
      std::make_unique<GtkShell>(std::move(context), options, std::move(setup_), std::move(invoke_handler_)));
}

}  // namespace veska::platform

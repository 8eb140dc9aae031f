// The baseline for the start-up and memory figures: a bare GTK window with one
// WebKitGTK view that loads the built page (dist/) from the same private scheme
// the app uses, with nothing behind it but a stand-in shell that says the terms
// are not accepted, so the page paints the same terms screen.
//
// Usage: bare_webview <dist folder> [--bridge <envelope text>] [--automation]
// Prints one line once the page has painted: {"fcpEpochMs": <first contentful
// paint, ms since the epoch>}; keeps running until killed.
//
// With --bridge it is also the floor of the command bridge: a message handler
// "veska" registered with a reply, as the app's is, that answers every message
// at once with the given envelope as text and reads nothing of it. With
// --automation it accepts a WebKitWebDriver session, as the app does, so a
// benchmark can drive both the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::filesystem::path g_dist;
std::string g_envelope;  // the bridge's one reply, in bridge mode

const char* mime_type(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const auto file = g_dist / path.substr(1);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()), mime_type(file));
  g_object_unref(stream);
  g_bytes_unref(data);
}

// Only what the page needs to reach its terms screen.
constexpr const char* kStandInShell = R"JS(
const answers = {
  terms_accepted: false,
  "plugin:event|listen": 1,
  agents_get: { agents: [], activeId: null },
  get_provider_accounts: [],
  schedules_list: [],
  mcp_list_tools: [],
  get_device_info: { deviceId: "unregistered", registered: false },
};
window.__VESKA_SHELL__ = {
  invoke: (cmd) => (cmd in answers ? Promise.resolve(answers[cmd]) : Promise.reject("not in the bare window")),
  transformCallback: () => 1,
  unregisterCallback: () => {},
};
window.__VESKA_EVENTS__ = { unregisterListener: () => {} };
)JS";

constexpr const char* kPaintTime = R"JS(
(() => {
  const fcp = performance.getEntriesByName("first-contentful-paint")[0];
  return fcp && document.querySelector(".vk-terms") ? performance.timeOrigin + fcp.startTime : 0;
})()
)JS";

void poll_paint(WebKitWebView* view);

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), g_envelope.c_str());
  webkit_script_message_reply_return_value(reply, text);
  g_object_unref(text);
  return TRUE;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }), view);
}

void on_paint_time(GObject* object, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(object);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
  const double at = value ? jsc_value_to_double(value) : 0;
  if (value) g_object_unref(value);
  if (at > 0) {
    std::printf("{\"fcpEpochMs\": %.3f}\n", at);
    std::fflush(stdout);
    return;
  }
  g_timeout_add(
      10,
      [](gpointer data) {
        poll_paint(WEBKIT_WEB_VIEW(data));
        return G_SOURCE_REMOVE;
      },
      view);
}

void poll_paint(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(view, kPaintTime, -1, nullptr, nullptr, nullptr, on_paint_time, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bridge" && i + 1 < argc) {
      g_envelope = argv[++i];
    } else if (arg == "--automation") {
      automation = true;
    } else {
      argc = 0;
    }
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_webview <dist folder> [--bridge <envelope text>] [--automation]\n");
    return 2;
  }
  g_dist = argv[1];
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "veska", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "veska");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "veska");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kStandInShell, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (!g_envelope.empty()) {
    g_signal_connect(content, "script-message-with-reply-received::veska", G_CALLBACK(on_bridge_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "veska", nullptr);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "is-controlled-by-automation", automation, nullptr));
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "veska://localhost/index.html");
  gtk_widget_show_all(window);
  poll_paint(WEBKIT_WEB_VIEW(view));
  gtk_main();
  return 0;
}

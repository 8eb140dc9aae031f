/*
 * Wires WebDriver automation into the GTK shell: webdriver_automation() returns a static table
 * whose allow function enables automation on the web context and registers a handler for each new
 * session. That handler names the product and its version, then answers the session's request for
 * a web view with whatever the shell's pointer holds at that moment, so the view may be created
 * after allow runs.
 */
#include "platform/shell_automation.h"

#include <cstdio>

#include "platform/glib_handle.h"
#include "platform/shell_automation_gtk.h"

namespace veska::platform {

namespace {

// The shell lives as long as the process; so do these.
struct Target {
  const PageContext* page;
  WebKitWebView* const* web_view;
};

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto* target = static_cast<const Target*>(data);
  Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), target->page->product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Fields that sscanf cannot read stay 0, e.g. "1.4" gives version 1.4.0.
  std::sscanf(target->page->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info.get(), major, minor, micro);
  webkit_automation_session_set_application_info(session, info.get());
  // The session drives the one window there is.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     return *static_cast<const Target*>(data)->web_view;
                   }),
                   data);
}

void allow(WebKitWebContext* context, const PageContext& page, WebKitWebView* const* web_view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  auto* target = new Target{&page, web_view};
  g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), target);
}

}  // namespace

const ShellAutomation& webdriver_automation() {
  static const ShellAutomation automation{&allow};
  return automation;
}

}  // namespace veska::platform

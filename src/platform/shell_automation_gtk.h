#pragma once
// What the GTK shell does with the automation it was given.
#include <webkit2/webkit2.h>

#include "platform/shell.h"
#include "platform/shell_automation.h"

namespace veska::platform {

struct ShellAutomation {
  // Allows automation on `context`. A session is told the product's name and
  // version from `page` and drives the web view `*web_view` holds by then.
  void (*allow)(WebKitWebContext* context, const PageContext& page, WebKitWebView* const* web_view);
};

}  // namespace veska::platform

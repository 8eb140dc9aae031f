/*
 * Assembles the shell's page context from build settings: identity, one "main" window of 1100 by
 * 760 that may shrink to 720 by 520, the built-in icon, default permissions plus the
 * start-dragging operation, and the embedded page assets.
 */
#include "app/page_context.h"

#include "app/window_icon.h"
#include "build_settings.h"

namespace veska {

platform::PageContext build_page_context() {
  platform::PageContext context;
  context.identifier = build::kIdentifier;
  context.product_name = build::kProductName;
  context.version = build::kVersion;
  context.windows.push_back(platform::WindowConfig{
      .label = "main",
      .url = "index.html",
      .title = build::kProductName,
      .width = 1100,
      .height = 760,
      .min_width = 720,
      .min_height = 520,
  });
  context.window_icon_rgba = window_icon_rgba();
  context.window_icon_size = kWindowIconSize;
  context.permissions = platform::default_permission_set();
  context.permissions.allow(std::string(platform::kStartDraggingOperation));
  context.assets = platform::embedded_assets();
  return context;
}

}  // namespace veska

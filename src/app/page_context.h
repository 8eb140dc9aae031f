#pragma once
#include "platform/shell.h"

namespace veska {

// The application configuration: identity, the one window "main", its icon,
// the page's permission set for the shell's own operations, the embedded page.
platform::PageContext build_page_context();

}  // namespace veska

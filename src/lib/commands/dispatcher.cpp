#include "lib/commands/dispatcher.h"

namespace veska {

// The command table is filled in by the command layer.
bool invoke_handler(platform::Invocation&&) { return false; }

}  // namespace veska

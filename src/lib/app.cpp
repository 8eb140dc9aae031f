#include "lib/app.h"

#include <cstdlib>

namespace veska {

// Replaced by the real start-up once the shell lands.
void run_app(int, char**) { std::exit(0); }

}  // namespace veska

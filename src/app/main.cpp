#include "app/app.h"

#ifdef VESKA_AUTOMATION
#include "app/automation_commands.h"
#endif

int main(int argc, char** argv) {
#ifdef VESKA_AUTOMATION
  // The window tests' program, which stays in the build tree.
  static const veska::Automation automation{&veska::platform::webdriver_automation(),
                                            &veska::with_automation_commands};
  veska::run_app(argc, argv, &automation);
#else
  veska::run_app(argc, argv);
#endif
}

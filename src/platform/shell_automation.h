#pragma once
// WebDriver automation of the window (WebKitWebDriver): a session may drive the
// one web view. Only the window tests' program hands it to the shell; the
// installed program never names it, so it holds none of it.

namespace veska::platform {

struct ShellAutomation;

// The automation a shell given it allows (ShellOptions::automation).
const ShellAutomation& webdriver_automation();

}  // namespace veska::platform

#pragma once
// The process environment. This is the only place the host reads it: start-up
// turns it into one configuration, and a started program inherits it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veska::platform {

// Reads one environment variable; nullopt when unset. Replaceable in tests.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

// Removes a variable from the process environment, so that nothing the
// process starts from now on inherits it. Called while one thread runs.
void unset_process_env(const char* name);

// Every "NAME=value" entry of the process environment, in its order: what a
// child process inherits.
std::vector<std::string> inherited_environment();

}  // namespace veska::platform

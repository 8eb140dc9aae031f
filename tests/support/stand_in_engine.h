#pragma once
// The real app with the stand-in llama-server as its engine, as the window
// tests start it. For the window tests only: it names the executable and the
// fixtures folder their build defines.
#include <filesystem>
#include <memory>
#include <utility>

#include "base/result.h"
#include "build_settings.h"
#include "support/engine_harness.h"
#include "support/veska_app.h"

namespace veska::testing {

// Starts the app as `options` say (its executable filled in), with both
// catalogue models already in the data folder under `options.data_home` and
// the stand-in server named as the engine, so that start_engine launches at once.
inline Result<std::unique_ptr<VeskaApp>> start_with_stand_in_engine(VeskaAppOptions options) {
  const auto data = options.data_home / build::kIdentifier;
  place_catalogue_models(data);
  std::filesystem::permissions(data, std::filesystem::perms::owner_all);
  options.executable = VESKA_EXECUTABLE;
  options.env.emplace_back("VESKA_LLAMA_SERVER", VESKA_FIXTURES_DIR "/fake_llama_server");
  return VeskaApp::start(options);
}

}  // namespace veska::testing

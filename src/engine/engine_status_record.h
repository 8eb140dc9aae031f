#pragma once
// EngineStatus as a record: its JSON members in order, absent ones left out.
#include <tuple>

#include "engine/engine_status.h"
#include "lib/records/host_event.h"
#include "lib/records/record.h"

namespace veska {

template <>
struct RecordTraits<EngineStatus> {
  static constexpr std::string_view name = "EngineStatus";
  static constexpr auto members = std::tuple{
      member("state", &EngineStatus::state),
      member("modelId", &EngineStatus::modelId),
      member("detail", &EngineStatus::detail),
      member("overdue", &EngineStatus::overdue),
      member("baseUrl", &EngineStatus::baseUrl),
      member("apiKey", &EngineStatus::apiKey),
  };
};

// Sent with the new status whenever it changes.
inline constexpr HostEvent<EngineStatus> engine_status_event{"engine-status"};

}  // namespace veska

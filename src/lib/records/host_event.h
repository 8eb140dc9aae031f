#pragma once
// An event the host sends the page: its name and the record its payload is
// (Unit for an event that carries none, sent as null). Each event is declared
// once, beside what sends it; the build exports them with the commands so the
// page's tests hold its listeners to the same names and payloads.
#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/records/record.h"
#include "lib/records/record_shapes.h"
#include "platform/app_handle.h"

namespace veska {

template <class Payload>
struct HostEvent {
  std::string_view name;
};

template <class Payload>
void emit(const platform::AppHandle& app, const HostEvent<Payload>& event, const Payload& payload) {
  app.emit_event(event.name, write_record_compact(payload));
}

inline void emit(const platform::AppHandle& app, const HostEvent<Unit>& event) { app.emit_event(event.name, "null"); }

// An event as exported: its name and its payload's record name ("null" for none).
struct EventShape {
  std::string name;
  std::string payload;
};

// The event's shape; its payload's records go into `records`.
template <class Payload>
EventShape event_shape(const HostEvent<Payload>& event, RecordShapes& records) {
  if constexpr (std::is_same_v<Payload, Unit>) {
    return {std::string(event.name), "null"};
  } else {
    add_record_shapes<Payload>(records);
    return {std::string(event.name), std::string(RecordTraits<Payload>::name)};
  }
}

}  // namespace veska

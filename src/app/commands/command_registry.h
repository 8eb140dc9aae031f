#pragma once
// Command bodies and how a command family adds its own.
//
// The names and kinds (sync/async) of all commands are fixed in
// command_table.cpp. Each family gives bodies to its commands in a file of its
// own, through one function declared in command_families.h:
//
//   void register_store_commands(CommandRegistry& registry) {
//     registry.add("usage_add_bytes",
//                  bind_command([](AppState& state, std::uint64_t bytes) -> Status { ... },
//                               state_param, arg<std::uint64_t>("bytes")));
//   }
//
// bind_command reads the parameters in the order given (state_param: the
// registered AppState, with the host's configuration; app_param: the
// invocation's AppHandle, for a body that sends events to the page;
// arg<T>("key"): a page argument, see read_argument), stops at the first that
// fails and replies with its error, otherwise calls the body. The body returns a value, a
// Result<T> or a Status; the value is encoded with encode_result (Unit -> null).
// For an async command the same handler runs on its own task (spawn_task), so
// its body may block until its work is done; the reply is sent when it returns.
// Building the registry fails if a command of the table has no body.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/app_state.h"
#include "base/result.h"
#include "lib/commands/arguments.h"
#include "platform/invocation.h"

namespace veska {

// Reads the arguments of one invocation, runs the body and gives the reply.
using CommandHandler = std::function<platform::CommandReply(const platform::Invocation&)>;

class CommandRegistry {
 public:
  // Gives a body to a command of the table. A name outside the table or a
  // second body for the same name is a programming error (std::logic_error).
  void add(std::string_view name, CommandHandler handler);
  const CommandHandler* find(std::string_view name) const;

 private:
  std::map<std::string, CommandHandler, std::less<>> handlers_;
};

// The registry with every family's commands, built on first use.
const CommandRegistry& command_registry();

struct StateParam {};
struct AppParam {};
template <class T>
struct ArgParam {
  std::string_view key;
};

inline constexpr StateParam state_param{};
inline constexpr AppParam app_param{};
template <class T>
constexpr ArgParam<T> arg(std::string_view key) {
  return {key};
}

// "state not managed for field `state` on command `{}`. ..."
std::string state_not_managed_text(std::string_view command);

namespace command_detail {

inline Result<AppState*> read_param(const StateParam&, const platform::Invocation& invocation) {
  AppState* state = invocation.app ? invocation.app.try_state<AppState>() : nullptr;
  if (state == nullptr) return make_error(state_not_managed_text(invocation.name));
  return state;
}

inline Result<platform::AppHandle> read_param(const AppParam&, const platform::Invocation& invocation) {
  return invocation.app;
}

template <class T>
Result<T> read_param(const ArgParam<T>& param, const platform::Invocation& invocation) {
  return read_argument<T>(invocation.name, param.key, invocation);
}

template <class P>
using param_value_t = std::remove_cvref_t<decltype(read_param(std::declval<const P&>(),
                                                              std::declval<const platform::Invocation&>())
                                                       .value())>;

template <class V>
decltype(auto) pass(V& value) {
  if constexpr (std::is_same_v<V, AppState*>) {
    return *value;
  } else {
    return std::move(value);
  }
}

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

template <class R>
platform::CommandReply reply_from(R&& outcome) {
  using Out = std::remove_cvref_t<R>;
  if constexpr (is_result<Out>::value) {
    if (!outcome.ok()) return error_reply(outcome.error());
    return success_reply(outcome.value());
  } else {
    return success_reply(outcome);
  }
}

}  // namespace command_detail

template <class Body, class... Params>
CommandHandler bind_command(Body body, Params... params) {
  return [body = std::move(body), params...](const platform::Invocation& invocation) -> platform::CommandReply {
    std::tuple<std::optional<command_detail::param_value_t<Params>>...> values;
    std::optional<std::string> failure;
    // Parameters in order; the first that cannot be read decides the reply.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (([&] {
         if (failure) return;
         auto read = command_detail::read_param(std::get<I>(std::tie(params...)), invocation);
         if (!read) {
           failure = read.error();
           return;
         }
         std::get<I>(values).emplace(std::move(read).value());
       }()),
       ...);
    }(std::index_sequence_for<Params...>{});
    if (failure) return error_reply(*failure);
    return std::apply(
        [&](auto&... value) { return command_detail::reply_from(body(command_detail::pass(*value)...)); }, values);
  };
}

}  // namespace veska

#pragma once
// One command, declared once: its name, whether it runs in turn with the other
// synchronous commands or as a task that may overlap others, the page
// arguments it reads and its body. Each family declares its commands in a file
// of its own (command_families.h); the command table, the dispatcher and the
// exported list the page is checked against all come from these declarations.
//
//   sync_command("usage_add_bytes",
//                [](AppState& state, std::uint64_t bytes) { return add_usage_bytes(state.data_dir, bytes); },
//                state_param, arg<std::uint64_t>("bytes")),
//
// The parameters are read in the order given (state_param: the registered
// AppState; app_param: the invocation's AppHandle, for a body that sends events
// to the page; arg<T>("key"): a page argument, see read_argument); the first
// that fails decides the reply, otherwise the body runs. The body returns a
// value, a Result<T> or a Status; the value is encoded with encode_result
// (Unit -> null). An async command's body runs on the command task runner and
// may block until its work is done; the reply is sent when it returns.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "base/result.h"
#include "lib/commands/arguments.h"
#include "lib/records/record_shapes.h"
#include "lib/stores/sealed_values.h"
#include "platform/invocation.h"

namespace veska {

// Sync: one at a time, in arrival order, on the command thread (keyed ones on
// the keyed command thread, see Command::keyed).
// Async: on the command task runner, beside other async commands.
enum class CommandKind { Sync, Async };

// Reads the arguments of one invocation, runs the body and gives the reply.
using CommandHandler = std::function<platform::CommandReply(const platform::Invocation&)>;

// A member of the page's argument object that the command reads.
struct CommandArgument {
  std::string_view name;
  // Missing or null reads as absent (an std::optional argument).
  bool optional = false;
  // Its type in the contract's words (see contract_type), "| null" aside.
  std::string type;

  bool operator==(const CommandArgument&) const = default;
};

struct Command {
  std::string_view name;
  CommandKind kind = CommandKind::Sync;
  // A synchronous command that may wait for the store key (fetched from a
  // keyring that can take long to answer), or that reads files such a command
  // writes, runs in turn with the other keyed ones on a lane of their own, so
  // the rest never wait behind the keyring.
  bool keyed = false;
  // For a keyed command that needs the key only for what its file may hold:
  // whether it does now. When it does not, the command runs on the other lane
  // and never waits behind the keyring.
  std::function<bool(AppState&)> key_needed;
  std::vector<CommandArgument> arguments;
  // The type of its reply's value, for the exported list.
  std::string result;
  // The records its arguments and result are made of, for the exported list.
  RecordShapes records;
  CommandHandler handler;
};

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

template <class P>
void add_argument(std::vector<CommandArgument>&, const P&) {}

template <class T>
void add_argument(std::vector<CommandArgument>& arguments, const ArgParam<T>& param) {
  if constexpr (record_detail::is_optional<T>::value) {
    arguments.push_back({param.key, true, contract_type<typename T::value_type>()});
  } else {
    arguments.push_back({param.key, false, contract_type<T>()});
  }
}

template <class P>
void add_argument_records(RecordShapes&, const P&) {}

template <class T>
void add_argument_records(RecordShapes& records, const ArgParam<T>&) {
  add_record_shapes<T>(records);
}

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

template <class Out>
std::string result_type() {
  if constexpr (is_result<Out>::value) {
    return contract_type<std::remove_cvref_t<decltype(std::declval<Out&>().value())>>();
  } else {
    return contract_type<Out>();
  }
}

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

// The handler that reads `params` from an invocation and calls `body` with them.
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

// A command declared with its kind, body and parameters (see above).
template <class Body, class... Params>
Command declare_command(std::string_view name, CommandKind kind, Body body, Params... params) {
  Command command{.name = name, .kind = kind};
  (command_detail::add_argument(command.arguments, params), ...);
  (command_detail::add_argument_records(command.records, params), ...);
  using Outcome = std::invoke_result_t<Body&, decltype(command_detail::pass(
                                                  std::declval<command_detail::param_value_t<Params>&>()))...>;
  add_record_shapes<std::remove_cvref_t<Outcome>>(command.records);
  command.result = command_detail::result_type<std::remove_cvref_t<Outcome>>();
  command.handler = bind_command(std::move(body), params...);
  return command;
}

template <class Body, class... Params>
Command sync_command(std::string_view name, Body body, Params... params) {
  return declare_command(name, CommandKind::Sync, std::move(body), params...);
}

template <class Body, class... Params>
Command keyed_sync_command(std::string_view name, Body body, Params... params) {
  Command command = declare_command(name, CommandKind::Sync, std::move(body), params...);
  command.keyed = true;
  return command;
}

// A keyed command that reads the store file `file`: on the keyed lane only
// while that file holds a sealed value.
template <class Body, class... Params>
Command keyed_when_sealed_command(std::string_view name, std::string_view file, Body body, Params... params) {
  Command command = keyed_sync_command(name, std::move(body), params...);
  command.key_needed = [file](AppState& state) { return store_holds_sealed_values(state.data_dir, file); };
  return command;
}

template <class Body, class... Params>
Command async_command(std::string_view name, Body body, Params... params) {
  return declare_command(name, CommandKind::Async, std::move(body), params...);
}

}  // namespace veska

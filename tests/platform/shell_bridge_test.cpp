/*
 * Drives Bridge, the gate between the app's page and the host, with JSON text as the page's shim
 * sends it, and checks each reply envelope, {ok:true, value} or {ok:false, error}. BridgeFixture
 * builds a bridge from a permission set, an InvokeHandler for app commands, a stub app context and
 * FakeWindow, which records its title calls and page scripts. Replies collects envelopes from
 * whichever thread resolves a command, and wait_one expects exactly one per call. The tests cover
 * the key check, malformed text or text holding NUL bytes and lone surrogates, permissions on
 * "plugin:" operations, event listeners and the nesting limit.
 */
#include "platform/shell_bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace veska;
using namespace veska::platform;
using nlohmann::json;
using namespace std::string_literals;

namespace {

// Drops every event and hands out a registry of its own.
class NullContext final : public AppContext {
 public:
  void emit_event(std::string_view, std::string) override {}
  StateRegistry& state_registry() override { return registry_; }

 private:
  StateRegistry registry_;
};

class FakeWindow final : public WindowOperations {
 public:
  // Offers only the title operation, which records each use and returns the current `title`, so
  // tests can swap in any JSON, deeply nested values included.
  ShellOperations window_operations() override {
    ShellOperations offered;
    offered.add("plugin:window|title", [this](const json&) -> Result<json> {
      operations.emplace_back("title");
      return title;
    });
    return offered;
  }
  // Every script the bridge runs in the page, such as event deliveries, is kept in order for the
  // tests to compare.
  void run_page_script(std::string script) override { scripts.push_back(std::move(script)); }

  json title = "Veska";
  std::vector<std::string> operations;
  std::vector<std::string> scripts;
};

// Collects the envelopes a bridge sends, from any thread.
class Replies {
 public:
  Bridge::Send sender() {
    // Parses and stores each envelope under the lock and wakes any waiter; a handler may call it
    // from its own thread.
    return [this](std::string envelope) {
      std::lock_guard lock(mutex_);
      envelopes_.push_back(json::parse(envelope));
      changed_.notify_all();
    };
  }
  // Waits up to ten seconds for an envelope and expects exactly one, since each call must be
  // answered once. On a timeout it returns null so the caller's comparison fails too.
  json wait_one() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !envelopes_.empty(); }));
    EXPECT_EQ(envelopes_.size(), 1u);
    return envelopes_.empty() ? json() : envelopes_.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return envelopes_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> envelopes_;
};

struct BridgeFixture : ::testing::Test {
  // The defaults plus the drag-start operation, as the main window gets them.
  PermissionSet permissions = default_permission_set().allow(std::string(kStartDraggingOperation));
  FakeWindow window;
  // Returning false means the handler did not take the command, so by default every app command is
  // unknown.
  InvokeHandler handler = [](Invocation&&) { return false; };
  AppHandle app{std::make_shared<NullContext>()};

  // The key the shim attaches; make hands it to the bridge and call adds it to each message.
  static constexpr const char* kKey = "5f0c2a9e";

  // Whether a command got through to the handler that `answer_every_command` set.
  bool dispatched = false;

  // Every command the bridge hands on is answered with `value` (JSON text).
  void answer_every_command(std::string value) {
    // Sets `dispatched`, so a test can prove that a refused message never reached the handler.
    handler = [this, value = std::move(value)](Invocation&& invocation) {
      dispatched = true;
      invocation.resolve({true, value});
      return true;
    };
  }

  Bridge make() {
    // The identifier and version given here are what plugin:app|identifier and plugin:app|version
    // answer below.
    return Bridge(permissions, handler, app, {"Veska", "app.test", "0.1.0", "2.50.6"}, window, kKey);
  }

  // Sends `message` as the top frame's shim does, with its key.
  json call(Bridge& bridge, json message) {
    message["key"] = kKey;
    return call_text(bridge, message.dump());
  }

  json call_text(Bridge& bridge, std::string_view text) {
    // Each call gets its own Replies, so wait_one sees only this message's envelopes.
    Replies replies;
    bridge.handle(text, replies.sender());
    return replies.wait_one();
  }
};

json error(const std::string& text) { return json{{"ok", false}, {"error", text}}; }
json value(const json& v) { return json{{"ok", true}, {"value", v}}; }

}  // namespace

TEST_F(BridgeFixture, UnknownNamesAreNotFoundWithTheNameAsSent) {
  auto bridge = make();
  // Near misses and the empty name get no fuzzy match; the error repeats the name byte for byte.
  for (const char* name : {"nope", "Engine_status", "engine_statu", "", "a-very-long-name-that-matches-nothing"}) {
    EXPECT_EQ(call(bridge, {{"cmd", name}, {"args", json::object()}}),
              error("Command " + std::string(name) + " not found"));
  }
}

TEST_F(BridgeFixture, CommandsGetTheirArgumentsAndReplyOnceFromAnyThread) {
  std::vector<json> seen;
  handler = [&](Invocation&& invocation) {
    seen.push_back(std::get<json>(invocation.payload));
    if (invocation.name == "sync_cmd") {
      invocation.resolve({true, R"({"state":"stopped"})"});
    } else if (invocation.name == "async_cmd") {
      // The resolver is copied into a detached thread, so the reply comes from a thread other than
      // the one that called handle.
      std::thread([resolve = invocation.resolve] { resolve({false, R"("it failed")"}); }).detach();
    } else if (invocation.name == "dropped_cmd") {
      // Handled, then dropped without a reply: the page must still hear back.
    } else {
      return false;
    }
    return true;
  };
  auto bridge = make();
  EXPECT_EQ(call(bridge, {{"cmd", "sync_cmd"}, {"args", {{"a", 1}}}}), value({{"state", "stopped"}}));
  EXPECT_EQ(call(bridge, {{"cmd", "async_cmd"}}), error("it failed"));
  // The dropped invocation still yields an error reply, so the page is never left waiting; a null
  // args arrives as an empty object.
  EXPECT_EQ(call(bridge, {{"cmd", "dropped_cmd"}, {"args", nullptr}}), error("command ended without a reply"));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], json({{"a", 1}}));
  EXPECT_EQ(seen[1], json::object());  // missing args arrive as an empty object
  EXPECT_EQ(seen[2], json::object());
}

TEST_F(BridgeFixture, AReplyThatIsNotJsonBecomesAnError) {
  handler = [](Invocation&& invocation) {
    invocation.resolve({true, "{not json"});
    return true;
  };
  auto bridge = make();
  EXPECT_EQ(call(bridge, {{"cmd", "x"}}), error("the host sent a reply that is not JSON"));
  // The parser would stop at the NUL and take the rest for nothing.
  handler = [](Invocation&& invocation) {
    // The ""s literal keeps the NUL and what follows it in the string.
    invocation.resolve({true, "1\0}garbage"s});
    return true;
  };
  auto after_nul = make();
  EXPECT_EQ(call(after_nul, {{"cmd", "x"}}), error("the host sent a reply that is not JSON"));
}

TEST_F(BridgeFixture, MalformedMessagesAreRefused) {
  auto bridge = make();
  // Each text has the key, so it passes the gate and fails on its shape: no cmd, a number, or
  // null.
  for (const char* text : {R"({"args":{},"key":"5f0c2a9e"})", R"({"cmd":7,"key":"5f0c2a9e"})",
                           R"({"cmd":null,"args":{},"key":"5f0c2a9e"})"}) {
    EXPECT_EQ(call_text(bridge, text), error("invalid bridge message: expected {cmd, args}")) << text;
  }
  // A NUL ends the text for the parser: what follows it must not be ignored.
  answer_every_command("null");
  auto served = make();
  // Both texts are valid JSON up to a NUL, one after the object and one inside a string; both are
  // refused before any command runs.
  for (const std::string text : {R"({"cmd":"get_settings","args":{},"key":"5f0c2a9e"})"s + "\0garbage}}}"s,
                                 R"({"cmd":"get_settings","args":{"a":"b)"s + "\0"s + R"("},"key":"5f0c2a9e"})"s}) {
    EXPECT_EQ(call_text(served, text), error("invalid bridge message: it holds a NUL byte")) << text;
  }
  EXPECT_FALSE(dispatched);
}

TEST_F(BridgeFixture, OnlyMessagesWithTheTopFramesKeyAreServed) {
  answer_every_command(R"("secret")");
  auto bridge = make();
  // Missing, wrong, empty or non-string keys, and texts that are not objects at all, all get the
  // same refusal; 5f0c2a9f differs from the key in its last character only.
  for (const char* text :
       {R"({"cmd":"telegram_get_token","args":{}})", R"({"cmd":"telegram_get_token","args":{},"key":"5f0c2a9f"})",
        R"({"cmd":"telegram_get_token","args":{},"key":""})", R"({"cmd":"telegram_get_token","key":["5f0c2a9e"]})",
        R"({"cmd":"plugin:event|emit","args":{"event":"x"}})", "null", "42", "[]", "{oops", R"("5f0c2a9e")"}) {
    EXPECT_EQ(call_text(bridge, text), error("the bridge is only open to the app's own page")) << text;
  }
  EXPECT_FALSE(dispatched);
  EXPECT_EQ(call(bridge, {{"cmd", "telegram_get_token"}, {"args", json::object()}}), value("secret"));

  // A bridge given no key serves nobody.
  Bridge keyless(permissions, handler, app, {"Veska", "app.test", "0.1.0", "2.50.6"}, window, "");
  dispatched = false;
  EXPECT_EQ(call_text(keyless, R"({"cmd":"telegram_get_token","args":{},"key":""})"),
            error("the bridge is only open to the app's own page"));
  EXPECT_FALSE(dispatched);
}

TEST_F(BridgeFixture, AMessageWithoutTheKeyIsRefusedBeforeAnythingElseOfItIsRead) {
  answer_every_command("null");
  auto bridge = make();
  const json refused = error("the bridge is only open to the app's own page");
  // A hundred thousand opening brackets then as many closing, refused on the missing key before
  // the nesting is read.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& text : {
           // Nothing of how the rest was read reaches a sender without the key.
           std::string(R"({"cmd":"memory_write","args":{"content":"a\ud800b"}})"),
           std::string(R"({"cmd":"memory_write","args":{"content":"a\ud800b"},"key":"5f0c2a9f"})"),
           // The key counts at the top level only, and as the shim writes it.
           std::string(R"({"cmd":"telegram_get_token","args":{"key":"5f0c2a9e"}})"),
           std::string(R"({"cmd":"telegram_get_token","args":{},"key":"5f0c\u0032a9e"})"),
           std::string(R"({"cmd":"telegram_get_token","args":{},"key":"5f0c2a9e")"),
           R"({"cmd":"get_settings","args":)" + deep + "}",
           R"({"cmd":"get_settings","args":)" + deep.substr(0, 100000) + R"(,"key":"5f0c2a9e"})",
       }) {
    EXPECT_EQ(call_text(bridge, text), refused) << text.substr(0, 100);
  }
  EXPECT_FALSE(dispatched);
  // With the key, wherever the shim puts it among the members, the message is served.
  EXPECT_EQ(call_text(bridge, R"({"key":"5f0c2a9e", "cmd":"get_settings","args":{"a":[1,"]}",{"b":null}]}})"),
            value(nullptr));
  // Whitespace around every token is accepted.
  EXPECT_EQ(call_text(bridge, R"( { "cmd" : "get_settings" , "args" : { } , "key" : "5f0c2a9e" } )"), value(nullptr));
  EXPECT_TRUE(dispatched);
}

TEST_F(BridgeFixture, AMessageWithALoneSurrogateIsRefusedWithItsReason) {
  answer_every_command("null");
  auto bridge = make();
  const json lone = error("invalid bridge message: it holds a lone surrogate, which is not valid Unicode text");
  // As the web view writes page strings: a surrogate without its partner is escaped.
  for (const char* text : {
           R"({"cmd":"memory_write","args":{"content":"a\ud800b"},"key":"5f0c2a9e"})",
           R"({"cmd":"get_settings","args":{"ignored":["\udc00"]},"key":"5f0c2a9e"})",
           R"({"cmd":"get_settings\ud83d","args":{},"key":"5f0c2a9e"})",
           R"({"cmd":"get_settings","args":{"x":"\ud83d\ud83d\ude00"},"key":"5f0c2a9e"})",
           R"({"cmd":"get_settings","args":{"\udfff":1},"key":"5f0c2a9e"})",
           R"({"cmd":"get_settings","args":{"x":"\\\ud800"},"key":"5f0c2a9e"})",
       }) {
    // Covered: lone high or low surrogates in values, in member names and in the command name, a
    // high surrogate just before a full pair, and an escape that follows an escaped backslash.
    EXPECT_EQ(call_text(bridge, text), lone) << text;
  }
  EXPECT_FALSE(dispatched);
  // Whole pairs and escaped backslashes before a "u" are ordinary text.
  for (const char* text : {
           R"({"cmd":"memory_write","args":{"content":"\ud83d\ude00"},"key":"5f0c2a9e"})",
           R"({"cmd":"memory_write","args":{"content":"\\ud800"},"key":"5f0c2a9e"})",
       }) {
    // In the second text "\\" is one escaped backslash, so the "ud800" after it is plain letters,
    // not an escape.
    EXPECT_EQ(call_text(bridge, text), value(nullptr)) << text;
  }
  // Other text that is not JSON keeps the general answer.
  EXPECT_EQ(call_text(bridge, "{oops"), error("the bridge is only open to the app's own page"));
}

TEST_F(BridgeFixture, ShellOperationsOutsideThePermissionSetAreRefused) {
  // The assignment yields true, so this handler would claim any command it saw and set the flag.
  handler = [&](Invocation&&) { return dispatched = true; };
  auto bridge = make();
  for (const char* cmd : {"plugin:window|create", "plugin:window|close", "plugin:window|set_size",
                          "plugin:webview|create_webview_window", "plugin:fs|read_file", "plugin:shell|open",
                          "plugin:event", "plugin:"}) {
    // Names outside the permission set are refused by name, even partial ones such as
    // "plugin:event" and "plugin:".
    EXPECT_EQ(call(bridge, {{"cmd", cmd}}), error(std::string(cmd) + " not allowed"));
  }
  EXPECT_FALSE(dispatched);  // "plugin:" names never reach the commands
  EXPECT_TRUE(window.operations.empty());
}

TEST_F(BridgeFixture, PermittedWindowOperationsReachTheWindow) {
  auto bridge = make();
  EXPECT_EQ(call(bridge, {{"cmd", "plugin:window|title"}, {"args", {{"label", "main"}}}}), value("Veska"));
  EXPECT_EQ(call(bridge, {{"cmd", "plugin:window|title"}, {"args", {{"label", "other"}}}}),
            error("window not found"));
  EXPECT_EQ(call(bridge, {{"cmd", "plugin:app|version"}}), value("0.1.0"));
  EXPECT_EQ(call(bridge, {{"cmd", "plugin:app|identifier"}}), value("app.test"));
  // Only the first title call reached the window; the label "other" is refused before it, and the
  // app queries are answered from the bridge's own app info.
  EXPECT_EQ(window.operations, std::vector<std::string>{"title"});
}

TEST_F(BridgeFixture, PermittedOperationsTheShellDoesNotOfferSaySo) {
  auto bridge = make();
  for (const char* cmd : {"plugin:app|register_listener", "plugin:path|join", "plugin:tray|set_title",
                          "plugin:window|activity_name", "plugin:webview|internal_toggle_devtools"}) {
    ASSERT_TRUE(permissions.allows(cmd)) << cmd;
    // Allowed but not offered: the error says so rather than "not allowed".
    EXPECT_EQ(call(bridge, {{"cmd", cmd}}), error(std::string(cmd) + " is not supported by this shell"));
  }
  // These app queries get fixed answers without touching the window.
  EXPECT_EQ(call(bridge, {{"cmd", "plugin:app|supports_multiple_windows"}}), value(false));
  EXPECT_EQ(call(bridge, {{"cmd", "plugin:app|bundle_type"}}), value(nullptr));
  EXPECT_TRUE(window.operations.empty());
}

TEST_F(BridgeFixture, EventsReachListenersUntilTheyUnlistenOrThePageReloads) {
  auto bridge = make();
  bridge.emit("engine-status", R"({"state":"ready"})");
  EXPECT_TRUE(window.scripts.empty());  // nobody listens yet

  const json first = call(bridge, {{"cmd", "plugin:event|listen"},
                                   {"args", {{"event", "engine-status"}, {"target", {{"kind", "Any"}}}, {"handler", 7}}}});
  const json second = call(bridge, {{"cmd", "plugin:event|listen"},
                                    {"args", {{"event", "engine-status"}, {"target", {{"kind", "Any"}}}, {"handler", 8}}}});
  ASSERT_TRUE(first["ok"].get<bool>());
  // Each listen returns its own event id.
  EXPECT_NE(first["value"], second["value"]);

  bridge.emit("engine-status", R"({"state":"ready"})");
  bridge.emit("mcp-changed", "null");  // no listener for this one
  // Two listeners on one event still yield a single delivery script, and an event with no listener
  // yields none.
  ASSERT_EQ(window.scripts.size(), 1u);
  EXPECT_EQ(window.scripts[0], event_delivery_script("engine-status", R"({"state":"ready"})"));

  EXPECT_EQ(call(bridge, {{"cmd", "plugin:event|unlisten"},
                          {"args", {{"event", "engine-status"}, {"eventId", first["value"]}}}}),
            value(nullptr));
  // Unlistening the first leaves one listener; page_reset drops the rest, so the next emit adds no
  // script.
  EXPECT_EQ(bridge.listener_count(), 1u);
  bridge.page_reset();
  EXPECT_EQ(bridge.listener_count(), 0u);
  bridge.emit("engine-status", "null");
  EXPECT_EQ(window.scripts.size(), 1u);
}

TEST_F(BridgeFixture, EventPayloadsAreJsonAndNamesAreChecked) {
  auto bridge = make();
  call(bridge, {{"cmd", "plugin:event|listen"}, {"args", {{"event", "x"}, {"handler", 1}}}});
  // Payloads that are not JSON, whether script text, empty, or JSON followed by a NUL and more
  // text, are each delivered as null.
  bridge.emit("x", "});alert(1);({");
  bridge.emit("x", "");
  bridge.emit("x", "{}\0});alert(1);({"s);
  ASSERT_EQ(window.scripts.size(), 3u);
  for (const auto& script : window.scripts) EXPECT_EQ(script, event_delivery_script("x", "null"));

  // Empty names and names holding a space, quote or semicolon are refused.
  for (const char* name : {"", "bad name", "quote\"", "semi;colon"}) {
    EXPECT_EQ(call(bridge, {{"cmd", "plugin:event|listen"}, {"args", {{"event", name}, {"handler", 1}}}}),
              error("invalid event name"));
  }
  // A listen without a handler id is refused by naming the missing argument.
  EXPECT_EQ(call(bridge, {{"cmd", "plugin:event|listen"}, {"args", {{"event", "ok-name"}}}}),
            error("invalid args `handler`"));
}

TEST_F(BridgeFixture, ShellOperationsRefuseValuesTooDeepToWriteOut) {
  // Built without recursion, so the test itself survives the depth.
  const auto nested_value = [](std::size_t depth) {
    json value = json::array();
    for (std::size_t i = 1; i < depth; ++i) {
      json outer = json::array();
      outer.push_back(std::move(value));
      value = std::move(outer);
    }
    return value;
  };
  // Builds an emit message whose payload is `depth` nested empty arrays, written as text so no
  // JSON value is built.
  const auto emit_text = [](std::size_t depth) {
    return R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":)" + std::string(depth, '[') +
           std::string(depth, ']') + R"(},"key":"5f0c2a9e"})";
  };
  auto bridge = make();
  call(bridge, {{"cmd", "plugin:event|listen"}, {"args", {{"event", "x"}, {"handler", 1}}}});
  for (const char* cmd : {"plugin:event|emit", "plugin:event|emit_to"}) {
    std::string text = emit_text(60000);
    // 17 is the length of "plugin:event|emit", so the name is swapped for each command under test.
    text.replace(text.find("plugin:event|emit"), 17, cmd);
    // 60000 levels are refused, the error naming the 512 limit, and nothing is sent to the page.
    EXPECT_EQ(call_text(bridge, text),
              error(std::string("the arguments of `") + cmd + "` are JSON nested deeper than 512 levels"));
  }
  EXPECT_TRUE(window.scripts.empty());
  // Counting the args object, 511 nested arrays make 512 levels, right at the limit, so the emit
  // goes through to the page.
  EXPECT_EQ(call_text(bridge, emit_text(511)), value(nullptr));
  EXPECT_EQ(window.scripts.size(), 1u);

  window.title = nested_value(60000);
  EXPECT_EQ(call(bridge, {{"cmd", "plugin:window|title"}}),
            error("the reply of `plugin:window|title` is JSON nested deeper than 512 levels"));
  // nested_value(512) builds one array and wraps it 511 times, exactly 512 levels, which a reply
  // may have.
  window.title = nested_value(512);
  EXPECT_TRUE(call(bridge, {{"cmd", "plugin:window|title"}})["ok"].get<bool>());
}

TEST(ShellPermissions, TheMainWindowGetsTheDefaultSetAndTheDragStart) {
  const auto defaults = default_permission_set();
  // 88 operations by default; adding the drag start makes 89, so allow adds that one alone.
  EXPECT_EQ(defaults.size(), 88u);
  EXPECT_FALSE(defaults.allows(kStartDraggingOperation));
  auto main_window = default_permission_set().allow(std::string(kStartDraggingOperation));
  EXPECT_EQ(main_window.size(), 89u);
  for (const char* allowed : {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging",
                              "plugin:window|internal_toggle_maximize", "plugin:path|join", "plugin:tray|set_title"}) {
    EXPECT_TRUE(main_window.allows(allowed)) << allowed;
  }
  for (const char* refused : {"plugin:window|create", "plugin:window|set_position", "plugin:window|minimize",
                              "plugin:window|destroy", "plugin:app|exit", "plugin:webview|set_webview_size",
                              "plugin:event|listen "}) {
    EXPECT_FALSE(main_window.allows(refused)) << refused;
  }
}

TEST_F(BridgeFixture, ASecondReplyIsFatal) {
  handler = [](Invocation&& invocation) {
    invocation.resolve({true, "1"});
    invocation.resolve({true, "2"});
    return true;
  };
  auto bridge = make();
  // A second resolve of one invocation ends the process with a message containing "resolver
  // consumed", which EXPECT_DEATH checks in a child process.
  EXPECT_DEATH(call(bridge, {{"cmd", "twice"}}), "resolver consumed");
}

// The whole app in the real window: the terms on a fresh data folder, the
// engine started with a stand-in llama-server, streamed answers, the calculator,
// a filesystem connector added from its preset with its approval, and what
// survives a restart. Nothing inside the app is faked; the outside services
// (inference server, control plane) are local stand-ins.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "support/engine_harness.h"
#include "support/fake_control_plane.h"
#include "support/loopback_server.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

namespace fs = std::filesystem;
using nlohmann::json;
using veska::testing::EnginePortLock;
using veska::testing::place_catalogue_models;
using veska::testing::FakeControlPlane;
using veska::testing::LoopbackServer;
using veska::testing::TempDir;
using veska::testing::element_id;
using veska::testing::VeskaApp;

namespace {

constexpr auto kLong = std::chrono::seconds(60);

// A fresh data folder with both catalogue models already downloaded, and the
// environment that points the app at the stand-ins.
class WholeApp : public ::testing::Test {
 protected:
  void SetUp() override {
    place_catalogue_models(data_home_.path() / veska::build::kIdentifier);
    fs::create_directories(shared_.path());
    shared_.write("notes.txt", "Buy oat milk on Friday.\n");
  }

  std::unique_ptr<VeskaApp> start() {
    auto app = VeskaApp::start({
        .executable = VESKA_EXECUTABLE,
        .data_home = data_home_.path(),
        .env = {{"XDG_CONFIG_HOME", config_home_.path().string()},
                {"VESKA_LLAMA_SERVER", std::string(VESKA_FIXTURES_DIR) + "/fake_llama_server"},
                {"VESKA_CONTROL_PLANE_URL", control_plane_.base_url()},
                // The connector preset runs "npx -y ..."; it must find the package
                // installed beside the page's sources and never ask the registry.
                {"npm_config_offline", "true"}},
        .working_dir = fs::path(VESKA_SOURCE_DIR) / "web",
    });
    EXPECT_TRUE(app.ok()) << (app.ok() ? "" : app.error());
    return app.ok() ? std::move(app).value() : nullptr;
  }

  fs::path data_dir() const { return data_home_.path() / veska::build::kIdentifier; }

  EnginePortLock port_lock_;
  TempDir data_home_;
  TempDir config_home_;
  TempDir shared_;
  FakeControlPlane control_plane_;
};

// XPath for a button whose whole text is `text` (texts here hold no double quote).
std::string button(const std::string& text) { return "//button[normalize-space(.)=\"" + text + "\"]"; }

// A real click (pointer events through the driver) on the element once it is shown.
void click(VeskaApp& app, const std::string& xpath) {
  ASSERT_TRUE(app.wait_for("document.evaluate(" + json(xpath).dump() +
                               ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue",
                           kLong))
      << "never shown: " << xpath;
  const std::string id = element_id(app, xpath);
  auto clicked = app.driver().session_command("POST", "/element/" + id + "/click", json::object());
  EXPECT_TRUE(clicked.ok()) << xpath << ": " << clicked.error();
}

// Types into the element as keystrokes; "\uE007" is Enter.
void type(VeskaApp& app, const std::string& xpath, const std::string& text) {
  const std::string id = element_id(app, xpath);
  auto typed = app.driver().session_command("POST", "/element/" + id + "/value", {{"text", text}});
  EXPECT_TRUE(typed.ok()) << xpath << ": " << typed.error();
}

// Control+K as the keyboard sends it.
void press_palette_shortcut(VeskaApp& app) {
  const json keys = {{"type", "key"},
                     {"id", "keyboard"},
                     {"actions",
                      {{{"type", "keyDown"}, {"value", "\uE009"}},
                       {{"type", "keyDown"}, {"value", "k"}},
                       {{"type", "keyUp"}, {"value", "k"}},
                       {{"type", "keyUp"}, {"value", "\uE009"}}}}};
  auto sent = app.driver().session_command("POST", "/actions", {{"actions", {keys}}});
  EXPECT_TRUE(sent.ok()) << sent.error();
}

std::string last_answer_js() {
  return "([...document.querySelectorAll('.vk-answer')].map((e) => e.textContent).at(-1) ?? '')";
}

const std::string kComposer = "//textarea[@placeholder=\"Ask Veska anything\u2026\"]";
const std::string kReady = "document.querySelector('.vk-composer-field') && !document.querySelector('.vk-composer-field').disabled";

// From the terms to a ready engine.
void accept_terms_and_wait_for_engine(VeskaApp& app) {
  click(app, button("Agree and start using Veska"));
  ASSERT_TRUE(app.wait_for("document.querySelector('.vk-empty-heading')?.textContent === 'Ask Veska anything'", kLong));
  ASSERT_TRUE(app.wait_for(kReady, kLong)) << app.run("return document.querySelector('.vk-status-line')?.textContent;");
  EXPECT_EQ(app.run("return document.querySelector('.vk-app-engine').textContent;").get<std::string>().rfind("Local engine ready", 0), 0u);
}

// A server elsewhere that notes the path of every request reaching it.
class CountingServer {
 public:
  CountingServer() {
    server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(req.path);
      }
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content("ok", "text/plain");
    });
    server_.start();
  }
  std::string url(std::string_view path) const { return server_.url(path); }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  LoopbackServer server_;
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// A 1x1 PNG.
const std::string kPixel =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

}  // namespace

TEST_F(WholeApp, NothingLoadsFromElsewhereByItselfWhileServicesStayReachable) {
  CountingServer elsewhere;
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_NO_FATAL_FAILURE(accept_terms_and_wait_for_engine(*app));

  // An answer carrying a secret in an image address, the way an injected
  // prompt would send it out, and an image of its own.
  const std::string image = elsewhere.url("/img?secret=s3cr3t");
  type(*app, kComposer, "Echo ![x](" + image + ") and ![dot](" + kPixel + ")\uE007");
  ASSERT_TRUE(app->wait_for("document.querySelector('.vk-route')", kLong))
      << app->run("return document.querySelector('.vk-chat')?.textContent;");
  EXPECT_EQ(app->run("return [...document.querySelectorAll('.vk-answer a')].map((a) => [a.textContent, a.href]);"),
            json::array({json::array({"x", image})}));
  EXPECT_TRUE(app->wait_for("[...document.querySelectorAll('.vk-answer img')].some((i) => i.complete && i.naturalWidth === 1)"))
      << app->run("return document.querySelector('.vk-answer').innerHTML;");

  // Whatever a part of the page might add from elsewhere, an image, a font, a
  // sound or a frame, is refused by the page's policy before any request.
  app->run(R"js(
    const base = arguments[0];
    window.refused = new Set();
    document.addEventListener("securitypolicyviolation", (e) => window.refused.add(e.effectiveDirective));
    const img = new Image();
    img.src = base + "/probe-img";
    document.body.append(img);
    new FontFace("probe", "url(" + base + "/probe-font)").load().catch(() => {});
    const audio = document.createElement("audio");
    audio.src = base + "/probe-media";
    audio.preload = "auto";
    document.body.append(audio);
    const frame = document.createElement("iframe");
    frame.src = base + "/probe-frame";
    document.body.append(frame);
  )js", json::array({elsewhere.url("")}));
  EXPECT_TRUE(app->wait_for("['img-src', 'font-src', 'media-src'].every((d) => window.refused.has(d)) && "
                            "['frame-src', 'child-src'].some((d) => window.refused.has(d))"))
      << app->run("return [...window.refused];");

  // The page's own requests to services still go out.
  EXPECT_EQ(app->run("return fetch(arguments[0]).then((r) => r.text());", json::array({elsewhere.url("/service")})),
            json("ok"));
  EXPECT_EQ(elsewhere.paths(), std::vector<std::string>{"/service"});
  EXPECT_TRUE(app->close_window_and_wait());
}

TEST_F(WholeApp, FirstRunAnswersUsesTheCalculatorAndAnApprovedConnector) {
  auto app = start();
  ASSERT_TRUE(app);

  // A fresh folder: the terms and nothing else, and no engine yet.
  ASSERT_TRUE(app->wait_for("!!document.querySelector('.vk-terms-accept')", kLong));
  EXPECT_EQ(app->invoke("engine_status"), json({{"resolved", {{"state", "stopped"}}}}));
  ASSERT_NO_FATAL_FAILURE(accept_terms_and_wait_for_engine(*app));
  EXPECT_TRUE(fs::exists(data_dir() / "terms-accepted"));
  const json status = app->invoke("engine_status")["resolved"];
  EXPECT_EQ(status["state"], "ready");
  EXPECT_EQ(status["baseUrl"], "http://127.0.0.1:8317");
  EXPECT_TRUE(app->save_screenshot(fs::path(VESKA_BINARY_DIR) / "gui-app.png").ok());

  // A prompt gets a streamed answer, its reasoning split off, and where it ran.
  type(*app, kComposer, "Hello Veska\uE007");
  ASSERT_TRUE(app->wait_for("document.querySelector('.vk-route')?.textContent.includes('Local \u00b7 your computer')", kLong))
      << app->run("return document.querySelector('.vk-chat')?.textContent;");
  EXPECT_EQ(app->run("return " + last_answer_js() + ";"), json("Hello there"));

  // The example prompt runs the calculator without asking, and the answer uses its result.
  click(*app, button("New chat"));
  click(*app, button("What's 17% of 4,320?"));
  ASSERT_TRUE(app->wait_for(last_answer_js() + " === 'Tool said: 4320 * 17 / 100 = 734.4'", kLong))
      << app->run("return document.querySelector('.vk-chat')?.textContent;");
  EXPECT_EQ(app->run("return document.querySelectorAll('.vk-approval').length;"), json(0));
  EXPECT_TRUE(app->save_screenshot(fs::path(VESKA_BINARY_DIR) / "gui-app-calculator.png").ok());

  // A filesystem connector from its preset, sharing one folder.
  click(*app, button("Settings"));
  click(*app, button("Tools"));
  click(*app, button("Add connector"));
  click(*app, button("Filesystem"));
  // Enter starts the further line of the arguments field.
  type(*app, "//textarea[contains(@class, 'vk-textarea')]", "\uE007" + shared_.path().string());
  click(*app, button("Save"));
  ASSERT_TRUE(app->wait_for("document.querySelector('.vk-set-connector .vk-set-name')?.textContent === 'filesystem'", kLong));
  EXPECT_NE(app->invoke("mcp_get_servers").dump().find(shared_.path().string()), std::string::npos);
  const json tools = app->invoke("mcp_list_tools");
  ASSERT_NE(tools.dump().find("read_text_file"), std::string::npos)
      << tools << app->invoke("mcp_test_server", {{"server", app->invoke("mcp_get_servers")["resolved"][0]}});
  click(*app, button("Back to chat"));

  // Reading a file asks first; once allowed, the file's text comes back. The
  // page reads the new tools when it hears "mcp-changed", without holding up
  // the chat: until that answer is in, a prompt goes without them, so a prompt
  // answered without asking is sent again in a new chat.
  const std::string file = (shared_.path() / "notes.txt").string();
  const std::string asking = "document.querySelector('.vk-approval-tool')?.textContent === 'filesystem \u00b7 read_text_file'";
  bool asked = false;
  for (int attempt = 0; attempt < 20 && !asked; ++attempt) {
    click(*app, button("New chat"));
    ASSERT_TRUE(app->wait_for(kReady, kLong));
    type(*app, kComposer, "Read " + file + "\uE007");
    ASSERT_TRUE(app->wait_for(asking + " || document.querySelector('.vk-route')", kLong))
        << app->run("return document.querySelector('.vk-chat')?.textContent;");
    asked = app->run("return " + asking + ";") == json(true);
  }
  ASSERT_TRUE(asked) << app->run("return document.querySelector('.vk-chat')?.textContent;");
  EXPECT_TRUE(app->wait_for("document.querySelector('.vk-status-line')?.textContent.includes('Waiting for your approval')"));
  EXPECT_NE(app->run("return document.querySelector('.vk-approval').textContent;").get<std::string>().find(file),
            std::string::npos);
  click(*app, button("Allow"));
  ASSERT_TRUE(app->wait_for(last_answer_js() + " === 'Tool said: Buy oat milk on Friday.'", kLong))
      << app->run("return " + last_answer_js() + ";");
  EXPECT_EQ(app->run("return document.querySelectorAll('.vk-approval').length;"), json(0));

  EXPECT_TRUE(app->close_window_and_wait());
}

TEST_F(WholeApp, SettingsAndConversationSurviveARestart) {
  {
    auto app = start();
    ASSERT_TRUE(app);
    ASSERT_NO_FATAL_FAILURE(accept_terms_and_wait_for_engine(*app));
    type(*app, kComposer, "Keep this chat\uE007");
    ASSERT_TRUE(app->wait_for("document.querySelector('.vk-route')", kLong));

    // An answer left waiting for approval when the window closes.
    click(*app, button("New chat"));
    type(*app, kComposer, "Remember that I like tea\uE007");
    ASSERT_TRUE(app->wait_for("document.querySelector('.vk-approval')", kLong))
        << app->run("return document.querySelector('.vk-chat')?.textContent;");

    // Pause sharing from the palette.
    press_palette_shortcut(*app);
    type(*app, "//input[@placeholder=\"Search commands\u2026\"]", "pause\uE007");
    ASSERT_TRUE(app->wait_for("!document.querySelector('.vk-palette')"));
    ASSERT_TRUE(veska::testing::wait_until([&] { return app->invoke("get_settings")["resolved"]["paused"] == json(true); },
                                        std::chrono::seconds(10)));
    EXPECT_TRUE(app->close_window_and_wait());
  }

  auto app = start();
  ASSERT_TRUE(app);
  // No terms this time; the conversation is listed and opens with its answer.
  click(*app, button("Keep this chat"));
  EXPECT_EQ(app->run("return document.querySelectorAll('.vk-terms').length;"), json(0));
  ASSERT_TRUE(app->wait_for(last_answer_js() + " === 'Hello there'", kLong));
  ASSERT_TRUE(app->wait_for(kReady, kLong));

  // The answer that waited is settled: no approval card, its step stopped
  // (never decided, so never shown as denied).
  click(*app, button("Remember that I like tea"));
  ASSERT_TRUE(app->wait_for("document.querySelector('.vk-step.is-stopped')", kLong))
      << app->run("return document.querySelector('.vk-chat')?.textContent;");
  EXPECT_EQ(app->run("return document.querySelectorAll('.vk-approval, .vk-answer.is-pending').length;"), json(0));
  EXPECT_EQ(app->invoke("memory_read"), json({{"resolved", ""}}));

  // The palette offers to resume, and the sharing settings show the pause.
  press_palette_shortcut(*app);
  ASSERT_TRUE(app->wait_for("[...document.querySelectorAll('.vk-palette-label')].some((e) => e.textContent === 'Resume sharing')"))
      << app->run("return document.querySelector('.vk-palette')?.textContent;");
  EXPECT_EQ(app->invoke("get_settings")["resolved"]["paused"], json(true));
  EXPECT_TRUE(app->close_window_and_wait());
}

// Long conversations in the real window: for stored conversations of 10, 100,
// 1,000 and 5,000 messages (alternating questions and Markdown answers of about
// 450 characters), each in a fresh app and data folder under WebKitWebDriver
// with the stand-in engine (stream_engine), it measures
//   - opening the conversation from the sidebar: the time from the click to
//     the frame that shows its last answer painted, and the web process's
//     main-thread CPU time meanwhile;
//   - a 2 s answer streamed at the end of it (1,000 pieces at 500 pieces/s):
//     main-thread CPU per piece, and the time from the first piece sent to the
//     last piece painted divided by the engine's own time (target: within
//     1.1x + 50 ms);
//   - the characters written to the conversations' storage key per save, and
//     how many saves were written while the answer streamed;
//   - the web process's memory (PSS) after that.
// Each figure is the median of the rounds and stands beside the 10-message
// one of the same run. Prints figures only; needs a display.
//
// Usage: xvfb-run -a -s "-screen 0 1600x1200x24" ./build/bench/long_conversation_bench [rounds, default 3]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "support/engine_harness.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"
#include "window_bench.h"

namespace fs = std::filesystem;
using nlohmann::json;
using veska::testing::VeskaApp;

using namespace veska::bench;

namespace {

constexpr int kPieces = 1000;
constexpr int kPerSecond = 500;

// Writes the stored conversations: the long one of `count` messages (its last
// answer ends with a marker) and three short ones, newest first.
const char* kSeed = R"JS(
  const count = arguments[0];
  const answer = (k) =>
    `### Step ${k}\n\nThe engine reads the **request**, checks the \`route\` and answers from the local model. ` +
    `It keeps what it learns in memory, see https://example.org/notes/${k} for the details of this step.\n\n` +
    `- first point of step ${k}\n- a second point, somewhat longer than the first\n\n` +
    "```js\nconst step = " + k + ";\nreturn step * 2;\n```\n\nThat is all for this step of the work. The next paragraph " +
    "says what comes after it: the answer is drawn, stored with the conversation and shown again when it is opened.";
  const conversation = (id, title, n, updatedAt, marker) => {
    const messages = [];
    for (let i = 0; i < n; i++) {
      const k = i >> 1;
      messages.push(i % 2 === 0
        ? { id: `${id}-${i}`, role: 'user', content: i === 0 ? title : `How does step ${k} of the work go?` }
        : { id: `${id}-${i}`, role: 'assistant', content: answer(k) + (i === n - 1 ? `\n\n${marker}` : ''), pending: false,
            route: { tier: 'local', locationLabel: 'your computer' } });
    }
    return { id, title, createdAt: updatedAt, updatedAt, messages, agentId: null };
  };
  const list = [conversation('long', `Long conversation of ${count} messages`, count, 3000, `END-OF-CONVERSATION-${count}`)];
  for (let s = 0; s < 3; s++) list.push(conversation(`short-${s}`, `Short conversation ${s}`, 10, 2000 - s, 'end'));
  const text = JSON.stringify(list);
  localStorage.setItem('veska.conversations.v1', text);
  return text.length;
)JS";

// Counts what is written to the conversations' key (installed after each load).
const char* kWatchSaves = R"JS(
  if (!window.__saves) {
    window.__saves = [];
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'veska.conversations.v1') window.__saves.push({ at: performance.timeOrigin + performance.now(), length: String(value).length });
      return setItem.call(this, key, value);
    };
  }
)JS";

// Clicks the conversation in the sidebar and resolves with the epoch time (ms)
// of the click and of the end of the frame that first shows `marker` inside
// the message list's visible area.
const char* kOpen = R"JS(
  const [title, marker] = [arguments[0], arguments[1]];
  const done = arguments[arguments.length - 1];
  const button = [...document.querySelectorAll('button')].find((b) => b.getAttribute('title') === title || b.textContent.trim() === title);
  if (!button) { done({ error: 'no sidebar entry ' + title }); return; }
  const chat = document.querySelector('.vk-chat');
  let found = null;
  const holds = (node) => (node.nodeType === Node.TEXT_NODE ? node.data : node.textContent).includes(marker);
  // Any text node holding the marker, inside what was added, seen whole in the list.
  const visible = () => {
    if (!found || !found.isConnected) return false;
    const element = found.nodeType === Node.TEXT_NODE ? found.parentElement : found;
    const view = document.querySelector('.vk-messages').getBoundingClientRect();
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let text = walker.currentNode.nodeType === Node.TEXT_NODE ? walker.currentNode : walker.nextNode(); text; text = walker.nextNode()) {
      if (!text.data.includes(marker)) continue;
      const range = document.createRange();
      range.selectNodeContents(text);
      const box = range.getBoundingClientRect();
      if (box.height > 0 && box.top >= view.top - 1 && box.bottom <= view.bottom + 1) return true;
    }
    return false;
  };
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'characterData') { if (holds(r.target)) found = r.target; }
      else for (const n of r.addedNodes) if (holds(n)) found = n;
    }
  });
  observer.observe(chat, { childList: true, subtree: true, characterData: true });
  const clicked = performance.timeOrigin + performance.now();
  button.click();
  const check = () => {
    if (!visible()) { requestAnimationFrame(check); return; }
    observer.disconnect();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => done({ clicked, painted: performance.timeOrigin + performance.now() });
    channel.port2.postMessage(0);
  };
  requestAnimationFrame(check);
)JS";

struct Row {
  int messages = 0;
  long stored_chars = 0;
  std::vector<double> open_ms, open_cpu_ms, cpu_per_piece_ms, painted_ratio, painted_ms, engine_ms, saves_mid_stream;
  std::vector<double> save_chars;
  double pss = 0;
};

void new_chat(VeskaApp& app) {
  run(app, "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'New chat').click();");
  if (!app.wait_for("document.querySelectorAll('.vk-answer').length === 0 && !document.querySelector('.vk-composer-field').disabled",
                    std::chrono::seconds(60))) {
    fail("no new chat");
  }
}

Row measure(int count, int rounds) {
  StreamEngineWindow window;
  VeskaApp& app = *window.app;
  const fs::path& times = window.times;
  const std::string ready = StreamEngineWindow::kReady;

  Row row;
  row.messages = count;
  row.stored_chars = run(app, kSeed, json::array({count})).get<long>();
  run(app, "location.reload();");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string title = "Long conversation of " + std::to_string(count) + " messages";
  if (!app.wait_for(ready + " && [...document.querySelectorAll('button')].some((b) => b.getAttribute('title') === '" + title + "')",
                    std::chrono::seconds(60))) {
    fail("the page never came back with the stored conversations");
  }
  run(app, kWatchSaves);
  const pid_t page = window.web;

  for (int round = 0; round < rounds; ++round) {
    new_chat(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the left conversation's save is over

    const double cpu_before_open = thread_cpu_ms(page);
    // The conversation ends with the seeded last answer, later with the one streamed last.
    const std::string last = round == 0 ? "END-OF-CONVERSATION-" + std::to_string(count) : "END-" + std::to_string(kPieces);
    const json opened = run_async(app, kOpen, json::array({title, last}));
    const double cpu_after_open = thread_cpu_ms(page);
    row.open_ms.push_back(opened["painted"].get<double>() - opened["clicked"].get<double>());
    row.open_cpu_ms.push_back(cpu_after_open - cpu_before_open);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // opening's own save is over

    const std::string marker = "END-" + std::to_string(kPieces);
    run(app, kStreamPaintProbe, json::array({marker}));
    const std::size_t saves_before = run(app, "return window.__saves.length;").get<std::size_t>();
    type_into_composer(app, "stream " + std::to_string(kPieces) + " " + std::to_string(kPerSecond));
    const double cpu_before = thread_cpu_ms(page);
    type_into_composer(app, "\uE007");
    auto painted = app.driver().execute_async("window.__streamPainted.then(arguments[arguments.length - 1]);");
    const double cpu_after = thread_cpu_ms(page);
    if (!painted || !painted->is_number()) fail("the last piece was never painted");
    if (!app.wait_for("document.querySelectorAll('.vk-answer.is-pending').length === 0", std::chrono::seconds(120))) {
      fail("the answer never ended");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the answer's last save
    const json sent = last_engine_times(times);
    if (!sent.is_object() || sent["pieces"] != kPieces) fail("the engine's times are not this answer's");
    const double first_ms = sent["firstUs"].get<double>() / 1000.0;
    const double engine_ms = (sent["lastUs"].get<double>() - sent["firstUs"].get<double>()) / 1000.0;
    const double painted_ms = painted->get<double>() - first_ms;
    row.engine_ms.push_back(engine_ms);
    row.painted_ms.push_back(painted_ms);
    row.painted_ratio.push_back(painted_ms / engine_ms);
    row.cpu_per_piece_ms.push_back((cpu_after - cpu_before) / kPieces);
    const json saves = run(app, "return window.__saves.slice(arguments[0]);", json::array({saves_before}));
    int mid = 0;
    for (const auto& save : saves) {
      row.save_chars.push_back(save["length"].get<double>());
      if (save["at"].get<double>() < painted->get<double>()) ++mid;
    }
    row.saves_mid_stream.push_back(mid);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  row.pss = pss_mib(page);
  app.close_window_and_wait();
  return row;
}

std::string ratio(double value, double floor) {
  char text[32];
  std::snprintf(text, sizeof text, "(%6.2fx)", floor > 0 ? value / floor : 0);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 3;
  const std::vector<int> sizes = argc > 2 ? std::vector<int>{std::stoi(argv[2])} : std::vector<int>{10, 100, 1000, 5000};
  std::vector<Row> rows;
  for (int count : sizes) {
    rows.push_back(measure(count, rounds));
    std::fprintf(stderr, "measured %d messages\n", count);
  }
  const Row& floor = rows.front();
  const double open_floor = median(floor.open_ms), cpu_floor = median(floor.open_cpu_ms);
  const double piece_floor = median(floor.cpu_per_piece_ms), ratio_floor = median(floor.painted_ratio);
  std::printf("long conversations in the real window (median of %d rounds; each figure beside the %d-message one)\n", rounds,
              floor.messages);
  std::printf("stream: %d pieces at %d pieces/s; target for painted: engine time x 1.1 + 50 ms\n", kPieces, kPerSecond);
  std::printf("%8s | %-34s | %-22s | %-34s | %-19s | %-10s | %s\n", "messages", "open: wall / main-thread CPU",
              "main-thread CPU/piece", "painted / engine time (target)", "chars per save", "mid-stream", "web process PSS");
  for (const Row& row : rows) {
    const double open = median(row.open_ms), cpu = median(row.open_cpu_ms), piece = median(row.cpu_per_piece_ms);
    const double painted = median(row.painted_ratio), engine = median(row.engine_ms);
    const double target = (1.1 * engine + 50) / engine;
    double low = 0, high = 0;
    if (!row.save_chars.empty()) {
      low = *std::min_element(row.save_chars.begin(), row.save_chars.end());
      high = *std::max_element(row.save_chars.begin(), row.save_chars.end());
    }
    char open_text[64], piece_text[48], painted_text[64], save_text[48], pss_text[48];
    std::snprintf(open_text, sizeof open_text, "%5.0f %s / %5.0f ms %s", open, ratio(open, open_floor).c_str(), cpu,
                  ratio(cpu, cpu_floor).c_str());
    std::snprintf(piece_text, sizeof piece_text, "%5.3f ms %s", piece, ratio(piece, piece_floor).c_str());
    std::snprintf(painted_text, sizeof painted_text, "%4.2f %s (%.2f) %s", painted, ratio(painted, ratio_floor).c_str(), target,
                  painted <= target ? "met" : "missed");
    std::snprintf(save_text, sizeof save_text, "%5.0f-%-5.0f KB", low / 1000, high / 1000);
    std::snprintf(pss_text, sizeof pss_text, "%5.1f MiB %s", row.pss, ratio(row.pss, floor.pss).c_str());
    std::printf("%8d | %-34s | %-22s | %-34s | %-19s | %-10.0f | %s\n", row.messages, open_text, piece_text, painted_text,
                save_text, median(row.saves_mid_stream), pss_text);
  }
  std::printf("stored characters at the start: ");
  for (const Row& row : rows) std::printf("%d messages %ld  ", row.messages, row.stored_chars);
  std::printf("\n");
  return 0;
}

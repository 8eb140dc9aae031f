// A stand-in llama-server for the streaming benchmark (stream_bench starts the
// app with it). A prompt "stream <pieces> <per second>" is answered with that
// many pieces of a Markdown answer, each written on its own as the real server
// writes each token; 0 per second means as fast as the socket takes them. The
// answer ends with the piece "END-<pieces>". For each answer the epoch times
// (µs) of the first and last piece sent are appended as a JSON line to the
// file named by STREAM_ENGINE_TIMES.
#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::system_clock;

long long epoch_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// A long answer as a model writes it: headings, paragraphs, lists, code and
// tables, cut into pieces of about four characters.
std::vector<std::string> answer_pieces(std::size_t count) {
  std::vector<std::string> pieces;
  for (int section = 1; pieces.size() < count; ++section) {
    std::ostringstream text;
    text << "## Part " << section << "\n\nThe engine streams this answer piece by piece, and the window shows "
         << "each **finished** block once while only the `last` block is drawn again. A paragraph of ordinary "
         << "length follows, with a link to https://example.org/docs/" << section << " in it.\n\n"
         << "- first point of part " << section << "\n- second point, a little longer than the first\n"
         << "- third point\n\n```cpp\nint part = " << section << ";\nreturn part * 2;\n```\n\n"
         << "| step | time |\n|---|---:|\n| read | " << section << " ms |\n| draw | 2 ms |\n\n";
    const std::string block = text.str();
    for (std::size_t at = 0; at < block.size() && pieces.size() < count; at += 4) pieces.push_back(block.substr(at, 4));
  }
  pieces.back() = "END-" + std::to_string(count);
  return pieces;
}

std::string chunk(const std::string& content) {
  nlohmann::json choice{{"index", 0}, {"delta", {{"content", content}}}, {"finish_reason", nullptr}};
  return "data: " + nlohmann::json{{"object", "chat.completion.chunk"}, {"choices", {choice}}}.dump() + "\n\n";
}

const std::string kFinish =
    "data: {\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
    "data: [DONE]\n\n";

struct Stream {
  std::vector<std::string> chunks;
  double per_second = 0;
  std::size_t next = 0;
  long long first_us = 0;
  Clock::time_point start;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string host = "127.0.0.1";
  int port = 8080;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--host") host = args[i + 1];
    if (args[i] == "--port") port = std::stoi(args[i + 1]);
  }
  const char* times_file = std::getenv("STREAM_ENGINE_TIMES");
  const std::string times = times_file ? times_file : "";

  httplib::Server server;
  // Each piece leaves at once, as the real server's tokens do.
  server.set_tcp_nodelay(true);
  server.set_default_headers({{"Access-Control-Allow-Origin", "*"}});
  server.Options(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "*");
    res.status = 204;
  });
  server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server.Post("/v1/chat/completions", [times](const httplib::Request& req, httplib::Response& res) {
    const auto request = nlohmann::json::parse(req.body, nullptr, false);
    std::string prompt;
    if (request.is_object() && request.contains("messages") && !request["messages"].empty()) {
      prompt = request["messages"].back().value("content", "");
    }
    std::size_t count = 3;
    double per_second = 0;
    std::istringstream words(prompt);
    std::string word;
    if (words >> word && word == "stream") words >> count >> per_second;
    auto stream = std::make_shared<Stream>();
    for (const auto& piece : answer_pieces(count)) stream->chunks.push_back(chunk(piece));
    stream->per_second = per_second;
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, times](std::size_t, httplib::DataSink& sink) {
          if (stream->next == 0) {
            stream->start = Clock::now();
            stream->first_us = epoch_us();
          }
          if (stream->next < stream->chunks.size()) {
            if (stream->per_second > 0) {
              std::this_thread::sleep_until(stream->start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                                static_cast<double>(stream->next) / stream->per_second)));
            }
            const std::string& piece = stream->chunks[stream->next++];
            if (!sink.write(piece.data(), piece.size())) return false;
            if (stream->next == stream->chunks.size() && !times.empty()) {
              std::ofstream(times, std::ios::app)
                  << nlohmann::json{{"pieces", stream->chunks.size()}, {"firstUs", stream->first_us}, {"lastUs", epoch_us()}}.dump()
                  << "\n";
            }
            return true;
          }
          sink.write(kFinish.data(), kFinish.size());
          sink.done();
          return true;
        });
  });
  // Bound as llama-server binds (SO_REUSEADDR): closing connections of a server
  // before it on the port must not keep it out.
  server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  return server.listen(host, port) ? 0 : 2;
}

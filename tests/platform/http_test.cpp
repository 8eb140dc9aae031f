/*
 * Tests the HTTP client against local httplib servers. send returns the status, reason and body,
 * and it follows redirects. Refused connections and time limits come back as errors. stream passes
 * the response head to on_head, then passes the body in pieces to on_body, but only if on_head
 * returned true. An error from on_body ends the stream with that error. Download limits abort a
 * transfer that stalls. Proxies from the environment are used except for loopback hosts.
 * is_loopback_url and status_text are checked against fixed cases.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "support/gate.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"

using namespace veska;
using namespace veska::platform;
using veska::testing::Gate;
using veska::testing::LoopbackServer;
using veska::testing::ScopedEnv;

TEST(Http, SendReturnsStatusReasonAndBody) {
  LoopbackServer host;
  host.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("X-Test") + ":" + req.body, "text/plain");
  });
  host.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  // /redirect answers with a redirect to /missing. The 404 and "nope" expected below therefore
  // show that send followed the redirect.
  host.server().Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/missing"); });
  host.start();

  // The server echoes the X-Test header and the body, so the reply shows that both were sent.
  auto echo = http::send({.method = "POST", .url = host.url("/echo"), .headers = {{"X-Test", "yes"}}, .body = "{\"a\":1}"});
  ASSERT_TRUE(echo.ok()) << echo.error();
  EXPECT_EQ(echo->status, 200);
  EXPECT_EQ(echo->reason, "OK");
  EXPECT_EQ(echo->body, "yes:{\"a\":1}");

  // No method is given here, and the request still reaches a Get handler.
  auto missing = http::send({.url = host.url("/redirect")});
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->reason, "Not Found");
  EXPECT_EQ(missing->body, "nope");
}

TEST(Http, SendFailsWhenNothingListens) {
  LoopbackServer host;
  host.start();
  // The URL is taken while the server listens and then the server stops, so nothing listens on
  // that port when send runs.
  std::string url = host.url("/");
  host.stop();
  auto reply = http::send({.url = url});
  ASSERT_FALSE(reply.ok());
  // Only the presence of an error text is checked, since its wording comes from the failed
  // connection.
  EXPECT_FALSE(reply.error().empty());
}

TEST(Http, TimeLimitEndsASlowRequest) {
  Gate gate;
  LoopbackServer host;
  // The handler calls gate.pass() before answering. The test calls gate.open() only after send has
  // returned, so the 300 ms limit must end the request without the server's reply.
  host.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate.pass();
    res.set_content("late", "text/plain");
  });
  host.start();
  auto reply = http::send({.url = host.url("/slow"), .time_limit = std::chrono::milliseconds(300)});
  gate.open();
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("timed out"), std::string::npos) << reply.error();
}

TEST(Http, StreamDeliversHeadThenPieces) {
  // At just over 3 MiB, with an odd remainder, the body cannot arrive as one piece.
  const std::string payload(3 * 1024 * 1024 + 17, 'x');
  LoopbackServer host;
  host.server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(payload, "application/octet-stream");
  });
  host.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 410;
    res.set_content("body that must not be read", "text/plain");
  });
  host.start();

  std::optional<http::ResponseHead> seen;
  std::size_t received = 0;
  int pieces = 0;
  http::StreamHandlers handlers{
      .on_head =
          [&](const http::ResponseHead& head) {
            seen = head;
            // Only a success status lets stream read the body. For the 410 below, on_head returns
            // false, so on_body is never called.
            return http::is_success(head.status);
          },
      .on_body =
          [&](std::string_view piece) {
            // Every piece must arrive after the head has been seen.
            EXPECT_TRUE(seen.has_value());
            received += piece.size();
            ++pieces;
            return ok_status();
          },
  };
  auto head = http::stream({.url = host.url("/file")}, handlers);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head->status, 200);
  // content_length comes from the head, before any piece is counted.
  EXPECT_EQ(head->content_length, payload.size());
  EXPECT_EQ(received, payload.size());
  EXPECT_GT(pieces, 1);

  // The counter is reset so the next check counts only the second stream.
  received = 0;
  auto gone = http::stream({.url = host.url("/gone")}, handlers);
  // A non-success status is not an error: stream still returns the head with its status and
  // reason.
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_EQ(gone->status, 410);
  EXPECT_EQ(gone->reason, "Gone");
  EXPECT_EQ(received, 0u);
}

TEST(Http, StreamStopsWithTheHandlersError) {
  LoopbackServer host;
  host.server().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'y'), "application/octet-stream");
  });
  host.start();
  http::StreamHandlers handlers{
      .on_head = [](const http::ResponseHead&) { return true; },
      .on_body = [](std::string_view) -> Status { return make_error("disk full"); },
  };
  auto head = http::stream({.url = host.url("/file")}, handlers);
  ASSERT_FALSE(head.ok());
  // The handler's error text comes back unchanged as the stream's error.
  EXPECT_EQ(head.error(), "disk full");
}

TEST(Http, StalledDownloadIsAborted) {
  Gate gate;
  LoopbackServer host;
  host.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    // The first call sends 10 bytes. The next call waits at gate.pass(), so the transfer stays far
    // below 1024 bytes per second until the gate opens after stream has returned.
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("0123456789", 10);
        return true;
      }
      gate.pass();
      sink.done();
      return true;
    });
  });
  host.start();
  http::Request request{.url = host.url("/stall")};
  // with_download_limits sets the values checked in the last download test. low_speed is then
  // shortened so the test does not wait a minute.
  http::with_download_limits(request);
  // The real limit waits 60 s; the same mechanism with a 1 s window.
  request.low_speed = http::LowSpeedLimit{1024, std::chrono::seconds(1)};
  auto head = http::stream(request, {.on_head = [](const auto&) { return true; }, .on_body = [](auto) { return ok_status(); }});
  gate.open();
  ASSERT_FALSE(head.ok());
  // The abort is reported with "too slow" in its text.
  EXPECT_NE(head.error().find("too slow"), std::string::npos) << head.error();
}

TEST(Http, DownloadLimitsAreTheDocumentedOnes) {
  http::Request request;
  http::with_download_limits(request);
  EXPECT_EQ(request.connect_timeout, std::chrono::milliseconds(30000));
  ASSERT_TRUE(request.low_speed.has_value());
  EXPECT_EQ(request.low_speed->bytes_per_second, 1024);
  EXPECT_EQ(request.low_speed->period, std::chrono::seconds(60));
  // There is no overall time limit, so a long download that keeps above the speed floor is never
  // cut off.
  EXPECT_FALSE(request.time_limit.has_value());
}

TEST(Http, ProxiesFromTheEnvironmentAreUsedExceptForLoopback) {
  std::atomic<int> proxied = 0;
  LoopbackServer proxy;
  proxy.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content("via proxy", "text/plain");
  });
  proxy.start();
  LoopbackServer target;
  target.server().Get("/direct", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  target.start();

  // Both proxy variables point at the proxy and NO_PROXY is empty, so only the client's own
  // loopback rule can keep the first two requests direct.
  ScopedEnv http_proxy("http_proxy", proxy.url());
  ScopedEnv all_proxy("ALL_PROXY", proxy.url());
  ScopedEnv no_proxy("NO_PROXY", "");

  auto direct = http::send({.url = target.url("/direct")});
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_EQ(direct->body, "direct");
  auto local_name = http::send({.url = "http://localhost:" + std::to_string(target.port()) + "/direct"});
  ASSERT_TRUE(local_name.ok()) << local_name.error();
  EXPECT_EQ(local_name->body, "direct");
  // proxied counts the requests that reached the proxy server.
  EXPECT_EQ(proxied, 0);

  // A remote name goes to the proxy, which here is another loopback server.
  auto remote = http::send({.url = "http://downloads.example.invalid/file"});
  ASSERT_TRUE(remote.ok()) << remote.error();
  EXPECT_EQ(remote->body, "via proxy");
  EXPECT_EQ(proxied, 1);
}

TEST(Http, LoopbackUrls) {
  struct Case {
    const char* url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8317/health", true}, {"http://127.1.2.3/", true},        {"http://localhost/x", true},
      {"http://LOCALHOST:1/", true},          {"http://[::1]:8080/", true},        {"https://example.com/", false},
      {"http://128.0.0.1/", false},           {"http://127.0.0.1.example.com/", false}, {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::is_loopback_url(c.url), c.loopback) << c.url;
}

TEST(Http, StatusTextUsesTheStandardReason) {
  EXPECT_EQ(http::status_text(404), "HTTP 404 Not Found");
  // A known code takes its standard reason and ignores the given one. 599 has no standard reason,
  // so the given text is used, or nothing at all.
  EXPECT_EQ(http::status_text(503, "Busy"), "HTTP 503 Service Unavailable");
  EXPECT_EQ(http::status_text(599, "Custom"), "HTTP 599 Custom");
  EXPECT_EQ(http::status_text(599), "HTTP 599");
}

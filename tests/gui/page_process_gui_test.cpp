// The real window when the web view's page process ends (a crash, the
// out-of-memory killer): the window comes back instead of staying dead.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <vector>

#include "base/result.h"
#include "support/process_probe.h"
#include "support/temp_dir.h"
#include "support/veska_app.h"

using nlohmann::json;
using veska::Status;
using veska::testing::TempDir;
using veska::testing::VeskaApp;

namespace {

// Kills the app's page processes and, once the driver has given up its
// session with them (it does), opens a new one; the ids killed.
std::vector<pid_t> kill_page_processes(VeskaApp& app) {
  auto pages = veska::testing::children_named(app.app_pid(), "WebKitWebProcess");
  for (pid_t pid : pages) ::kill(pid, SIGKILL);
  EXPECT_TRUE(veska::testing::wait_until([&] { return app.run("return 1;").contains("webdriverError"); }));
  const Status attached = app.reattach();
  EXPECT_TRUE(attached.ok()) << attached.error();
  return pages;
}

// The app's own page is shown again and answers through the bridge.
bool app_page_answers(VeskaApp& app) {
  return app.wait_for("document.readyState === 'complete' && !!window.__VESKA_SHELL__ && "
                      "!!document.getElementById('root')") &&
         app.invoke("memory_read") == json({{"resolved", "kept"}});
}

}  // namespace

TEST(PageProcessGui, AnEndedPageComesBackAndAnswersAgain) {
  TempDir temp;
  auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE, .data_home = temp.path()});
  ASSERT_TRUE(started.ok()) << started.error();
  auto& app = **started;
  ASSERT_EQ(app.invoke("memory_write", {{"content", "kept"}}), json({{"resolved", nullptr}}));

  const auto killed = kill_page_processes(app);
  ASSERT_FALSE(killed.empty());

  EXPECT_TRUE(app_page_answers(app));
  for (pid_t pid : veska::testing::children_named(app.app_pid(), "WebKitWebProcess")) {
    EXPECT_EQ(std::count(killed.begin(), killed.end(), pid), 0) << "served by a process that was killed";
  }
  EXPECT_TRUE(app.close_window_and_wait());
}

TEST(PageProcessGui, APageThatEndsAgainAtOnceOffersAReload) {
  TempDir temp;
  auto started = VeskaApp::start({.executable = VESKA_EXECUTABLE, .data_home = temp.path()});
  ASSERT_TRUE(started.ok()) << started.error();
  auto& app = **started;
  ASSERT_EQ(app.invoke("memory_write", {{"content", "kept"}}), json({{"resolved", nullptr}}));

  ASSERT_FALSE(kill_page_processes(app).empty());
  ASSERT_TRUE(app_page_answers(app));
  ASSERT_FALSE(kill_page_processes(app).empty());

  // No reload loop: a short error with a way to try again.
  ASSERT_TRUE(app.wait_for("!!document.getElementById('reload')"));
  EXPECT_EQ(app.run("return document.querySelector('h1').textContent;"), json("Veska stopped working"));
  EXPECT_EQ(app.run("return document.querySelector('p').textContent;"),
            json("Its window ended unexpectedly twice in a row."));
  EXPECT_EQ(app.run("document.getElementById('reload').click(); return true;"), json(true));
  EXPECT_TRUE(app_page_answers(app));
  EXPECT_TRUE(app.close_window_and_wait());
}

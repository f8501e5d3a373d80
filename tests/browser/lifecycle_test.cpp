// Launching, closing, recovering and never leaving a Chromium behind, also
// when the front end ends abruptly.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "browser/cdp/browser.h"
#include "chromium.h"

namespace {

namespace fs = std::filesystem;
using browsertest::Eval;
using browsertest::LocalPage;
using browsertest::MustFail;
using browsertest::MustRun;
using nlohmann::json;

// When started as a helper, this process plays a front end that opens a page
// with a manager of default options, reports "ready", waits for a line on its
// input and then ends the way the variable says, without closing the browser.
[[maybe_unused]] const bool kHelper = [] {
  const char* mode = std::getenv("QV_BROWSER_HELPER");
  if (mode == nullptr) return false;
  browsertest::ProcessTmpDir();  // profiles go under the TMPDIR we were given
  // Never destroyed, so that no destructor closes the browser on the way out.
  auto* manager = new browser::Manager();
  auto r = manager->Execute("navigate", {{"url", "data:text/html,<p>helper</p>"}});
  if (std::holds_alternative<qv::Error>(r)) {
    std::printf("failed: %s\n", std::get<qv::Error>(r).Text().c_str());
    std::fflush(stdout);
    std::_Exit(3);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) std::_Exit(4);
  std::string m = mode;
  if (m == "_Exit") std::_Exit(0);
  if (m == "exit") std::exit(0);
  for (;;) pause();  // "kill": the parent kills us
}();

struct Helper {
  pid_t Pid = -1;
  int Input = -1;
  std::string FirstLine;
};

// Re-runs this test binary as a helper front end with its own TMPDIR.
Helper startHelper(const std::string& mode, const fs::path& tmp) {
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    setenv("QV_BROWSER_HELPER", mode.c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    execl("/proc/self/exe", "browser_tests", "--gtest_list_tests", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  Helper h;
  h.Pid = pid;
  h.Input = in[1];
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') h.FirstLine.push_back(c);
  close(out[0]);
  return h;
}

TEST(BrowserLifecycle, NoChromiumOutlivesAFrontEndThatEndsWithoutClosing) {
  for (const char* mode : {"kill", "_Exit", "exit"}) {
    testsupport::TempDir tmp;
    Helper h = startHelper(mode, tmp.Path());
    ASSERT_EQ(h.FirstLine, "ready") << mode;
    EXPECT_EQ(browsertest::ChromiumMain(tmp.Path()).size(), 1u) << mode;
    if (std::string(mode) == "kill") {
      kill(h.Pid, SIGKILL);
    } else {
      EXPECT_EQ(write(h.Input, "go\n", 3), 3);
    }
    close(h.Input);
    int status = 0;
    ASSERT_EQ(waitpid(h.Pid, &status, 0), h.Pid);
    EXPECT_TRUE(browsertest::WaitNoChromium(tmp.Path()))
        << "Chromium outlived the front end: " << mode;
  }
}

// Every browser profile below `root`, at any depth.
std::vector<fs::path> profilesBelow(const fs::path& root) {
  std::vector<fs::path> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename().string().rfind("qv-chromium-", 0) == 0) {
      found.push_back(it->path());
      it.disable_recursion_pending();
    }
  }
  return found;
}

TEST(BrowserLifecycle, LaunchRemovesProfilesLeftByFrontEndsThatEnded) {
  struct Ending {
    const char* Mode;
    int Signal;  // 0: the helper ends itself
  };
  // A hang-up is what a closed terminal or a killed tmux session sends.
  const Ending endings[] = {{"kill", SIGHUP}, {"kill", SIGKILL}, {"_Exit", 0}};
  std::vector<fs::path> left;
  for (const auto& e : endings) {
    testsupport::TempDir tmp;
    Helper h = startHelper(e.Mode, tmp.Path());
    ASSERT_EQ(h.FirstLine, "ready") << e.Mode << " " << e.Signal;
    if (e.Signal != 0) {
      kill(h.Pid, e.Signal);
    } else {
      EXPECT_EQ(write(h.Input, "go\n", 3), 3);
    }
    close(h.Input);
    int status = 0;
    ASSERT_EQ(waitpid(h.Pid, &status, 0), h.Pid);
    ASSERT_TRUE(browsertest::WaitNoChromium(tmp.Path()));
    auto profiles = profilesBelow(tmp.Path());
    ASSERT_EQ(profiles.size(), 1u) << "the ended front end left no profile to sweep";
    // Into the directory where this process's browsers keep theirs.
    fs::path moved = browsertest::ProcessTmpDir() / profiles[0].filename();
    fs::rename(profiles[0], moved);
    left.push_back(moved);
  }

  browser::Manager bm(browsertest::FastOptions());
  EXPECT_EQ(Eval(bm, "1+1"), "2");
  for (const auto& dir : left) EXPECT_FALSE(fs::exists(dir)) << dir << " was not swept";
  EXPECT_EQ(browsertest::ProfileDirs().size(), 1u) << "only the running browser's is left";
  bm.Close();
  EXPECT_TRUE(browsertest::WaitNoChromium());
  EXPECT_TRUE(browsertest::ProfileDirs().empty());
}

// A process id that no process has: a child that has ended and been reaped.
pid_t endedPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(BrowserLifecycle, TheSweepLeavesWhatIsNotAnEndedRunsProfileAlone) {
  const fs::path root = browsertest::ProcessTmpDir();
  const pid_t ended = endedPid();
  auto profileName = [](pid_t owner, const char* rest) {
    return "qv-chromium-" + std::to_string(owner) + "-" + rest;
  };
  testsupport::TempDir outside;
  testsupport::WriteFile(outside.Path() / "keep", "x");

  // Swept: its owner has ended. The links inside point out of it and must
  // not be followed.
  const fs::path stale = root / profileName(ended, "AAAAAA");
  fs::create_directories(stale / "Default");
  testsupport::WriteFile(stale / "Default" / "Preferences", "{}");
  fs::create_directory_symlink(outside.Path(), stale / "Default" / "dir-link");
  fs::create_symlink(outside.Path() / "keep", stale / "file-link");

  struct Kept {
    fs::path Path;
    const char* Why;
  };
  std::vector<Kept> kept = {
      {root / profileName(1, "BBBBBB"), "its owner runs"},
      {root / profileName(getpid(), "CCCCCC"), "its owner is this process"},
      {root / "qv-chromium-DDDDDD", "no owner in the name"},
      {root / ("qv-other-" + std::to_string(ended) + "-EEEEEE"), "not our prefix"},
  };
  for (const auto& k : kept) {
    fs::create_directory(k.Path);
    testsupport::WriteFile(k.Path / "inside", "x");
  }
  const fs::path link = root / profileName(ended, "FFFFFF");
  fs::create_directory_symlink(outside.Path(), link);
  kept.push_back({link, "a link, not a directory"});
  const fs::path file = root / profileName(ended, "GGGGGG");
  testsupport::WriteFile(file, "x");
  kept.push_back({file, "a file, not a directory"});
  // Only root can give a directory to someone else.
  const fs::path foreign = root / profileName(ended, "HHHHHH");
  fs::create_directory(foreign);
  testsupport::WriteFile(foreign / "inside", "x");
  if (geteuid() == 0 && chown(foreign.c_str(), 65534, 65534) == 0) {
    kept.push_back({foreign, "another user's"});
  } else {
    fs::remove_all(foreign);
  }

  browser::Manager bm(browsertest::FastOptions());
  EXPECT_EQ(Eval(bm, "1+1"), "2");
  bm.Close();
  EXPECT_TRUE(browsertest::WaitNoChromium());

  EXPECT_FALSE(fs::exists(fs::symlink_status(stale))) << "the ended run's profile stays";
  std::string keep;
  std::ifstream(outside.Path() / "keep") >> keep;
  EXPECT_EQ(keep, "x") << "a link was followed";
  for (const auto& k : kept) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(k.Path))) << k.Why;
    if (fs::is_directory(fs::symlink_status(k.Path))) {
      EXPECT_TRUE(fs::exists(k.Path / "inside")) << k.Why;
    }
    std::error_code ec;
    fs::remove_all(k.Path, ec);  // later tests count the profiles here
  }
}

TEST(BrowserLifecycle, LaunchFailuresAreReportedAndTheNextActionTriesAgain) {
  testsupport::TempDir dir;
  fs::path silent = dir.Path() / "silent-browser";
  fs::path silentPid = dir.Path() / "silent.pid";
  testsupport::WriteFile(
      silent, "#!/bin/sh\necho $$ > '" + silentPid.string() + "'\nexec sleep 600\n", true);
  struct Case {
    std::string Executable;
    std::string Error;
  };
  const Case cases[] = {
      {"/nonexistent/chromium",
       "failed to get browser page: exec /nonexistent/chromium: No such file or directory"},
      {"/bin/false", "failed to get browser page: browser exited during start-up: /bin/false"},
  };
  for (const auto& c : cases) {
    browser::Options options = browsertest::FastOptions();
    options.Executable = c.Executable;
    browser::Manager bm(options);
    EXPECT_EQ(MustFail(bm, "snapshot"), c.Error);
    EXPECT_EQ(MustFail(bm, "snapshot"), c.Error) << "tried again";
    bm.Close();
  }
  EXPECT_TRUE(browsertest::ProfileDirs().empty()) << "a failed launch left its profile behind";

  // A browser that never answers is given up after the start-up bound, and killed.
  cdp::LaunchOptions launch;
  launch.Executable = silent.string();
  launch.StartTimeout = std::chrono::milliseconds(300);
  auto r = cdp::Browser::Launch(launch);
  ASSERT_TRUE(std::holds_alternative<qv::Error>(r));
  EXPECT_EQ(std::get<qv::Error>(r).Text(),
            "browser did not start: timed out after 300ms waiting for the browser to answer "
            "Browser.getVersion");
  pid_t pid = 0;
  std::ifstream(silentPid) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "the silent browser still runs";
  EXPECT_TRUE(browsertest::ProfileDirs().empty());
}

TEST(BrowserLifecycle, FindBrowserPrefersTheSettingThenTheUsualNames) {
  testsupport::TempDir dir;
  fs::path bin = dir.Path() / "bin";
  for (const char* name : {"google-chrome", "my-browser"}) {
    testsupport::WriteFile(bin / name, "#!/bin/sh\n", true);
  }
  std::string path = bin.string();
  auto env = [&](const char* setting) {
    return [=](const char* name) -> const char* {
      if (std::string(name) == "PATH") return path.c_str();
      if (std::string(name) == "QUOVARINE_BROWSER_PATH") return setting;
      return nullptr;
    };
  };
  EXPECT_EQ(browser::FindBrowser(env("/opt/x/chrome")), "/opt/x/chrome");
  EXPECT_EQ(browser::FindBrowser(env("my-browser")), (bin / "my-browser").string());
  EXPECT_EQ(browser::FindBrowser(env("")), (bin / "google-chrome").string());
  EXPECT_EQ(browser::FindBrowser(env(nullptr)), (bin / "google-chrome").string());
  path = "";
  EXPECT_EQ(browser::FindBrowser(env(nullptr)), "");
  // On this machine's PATH: Debian's wrapper is skipped for the real binary.
  EXPECT_EQ(browser::FindBrowser(::getenv), "/usr/lib/chromium/chromium");
}

TEST(BrowserLifecycle, CloseEndsEveryProcessAndALaterActionStartsAfresh) {
  browser::Manager bm(browsertest::FastOptions());
  LocalPage page("<button>a</button>");
  MustRun(bm, "navigate", {{"url", page.Url()}});
  MustRun(bm, "snapshot");
  auto first = browsertest::ChromiumMain();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_GT(browsertest::LiveChromium().size(), 1u) << "helpers run beside the browser";
  bm.Close();
  EXPECT_TRUE(browsertest::WaitNoChromium());
  EXPECT_TRUE(browsertest::ProfileDirs().empty()) << "the profile was not removed";
  bm.Close();

  // A new browser on a new blank page: the old numbering is gone.
  EXPECT_EQ(Eval(bm, "location.href"), "about:blank");
  auto second = browsertest::ChromiumMain();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first, second);
  bm.Close();
  EXPECT_TRUE(browsertest::WaitNoChromium());
}

TEST(BrowserLifecycle, ABrowserOrPageThatDiesIsReplacedOnTheNextAction) {
  browser::Manager bm(browsertest::FastOptions());
  LocalPage page("<p>x</p>");
  MustRun(bm, "navigate", {{"url", page.Url()}});

  // The renderer crashes: the page is gone, the browser stays.
  auto main = browsertest::ChromiumMain();
  for (pid_t renderer : browsertest::ChromiumRenderers()) kill(renderer, SIGKILL);
  std::string text;
  for (int i = 0; i < 50 && text != "about:blank"; ++i) {  // the crash news travels a moment
    auto r = bm.Execute("eval", {{"expression", "location.href"}});
    if (auto* m = std::get_if<qv::Map>(&r)) text = (*m)["result"];
    if (text != "about:blank") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(text, "about:blank") << "a new page after the crash";
  EXPECT_EQ(browsertest::ChromiumMain(), main);

  // The browser itself is killed: the next action launches another.
  for (pid_t pid : main) kill(pid, SIGKILL);
  text.clear();
  for (int i = 0; i < 50 && text != "2"; ++i) {
    auto r = bm.Execute("eval", {{"expression", "1+1"}});
    if (auto* m = std::get_if<qv::Map>(&r)) text = (*m)["result"];
    if (text != "2") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(text, "2");
  EXPECT_NE(browsertest::ChromiumMain(), main);
  bm.Close();
  EXPECT_TRUE(browsertest::WaitNoChromium());
}

TEST(BrowserLifecycle, ActionsAndCloseFromSeveralTasksTakeTurns) {
  browser::Options options = browsertest::FastOptions();
  options.NavigateSettle = std::chrono::milliseconds(200);
  browser::Manager bm(options);
  LocalPage page("<p>x</p>");
  MustRun(bm, "navigate", {{"url", page.Url()}});

  std::vector<std::thread> tasks;
  std::vector<std::string> results(4);
  for (int i = 0; i < 4; ++i) {
    tasks.emplace_back([&, i] {
      auto r = bm.Execute("eval", {{"expression", "() => (window.n = (window.n || 0) + 1)"}});
      if (auto* m = std::get_if<qv::Map>(&r)) results[i] = (*m)["result"];
    });
  }
  for (auto& t : tasks) t.join();
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"1", "2", "3", "4"}));

  // Close from another task while a navigation (with its fixed wait) runs:
  // whichever goes first, the navigation completes and nothing is left.
  std::thread closer;
  std::variant<qv::Map, qv::Error> nav = qv::Error("not run");
  std::thread navigator([&] { nav = bm.Execute("navigate", {{"url", page.Url()}}); });
  closer = std::thread([&] { bm.Close(); });
  navigator.join();
  closer.join();
  ASSERT_TRUE(std::holds_alternative<qv::Map>(nav)) << std::get<qv::Error>(nav).Text();
  bm.Close();
  EXPECT_TRUE(browsertest::WaitNoChromium());
}

}  // namespace

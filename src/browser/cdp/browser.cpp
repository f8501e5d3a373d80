#include "browser/cdp/browser.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

namespace cdp {

namespace fs = std::filesystem;

namespace {

// Ours, except that the crash handler's database (which follows the
// configuration home, not the profile) goes into the profile too, so that
// nothing the browser writes outlives Close.
std::vector<std::string> browserEnvironment(const fs::path& userDataDir) {
  constexpr std::string_view kConfigHome = "XDG_CONFIG_HOME=";
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.substr(0, kConfigHome.size()) != kConfigHome) env.emplace_back(entry);
  }
  env.push_back(std::string(kConfigHome) + userDataDir.string());
  return env;
}

// The crash handler runs apart from the browser's group and may still write
// for a moment after the browser has gone.
void removeProfile(const fs::path& dir) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ec && !fs::exists(dir, ec)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

constexpr std::string_view kProfilePrefix = "qv-chromium-";

// The owner named by a profile directory "qv-chromium-<pid>-XXXXXX", or 0
// for any other name.
pid_t profileOwner(std::string_view name) {
  if (name.substr(0, kProfilePrefix.size()) != kProfilePrefix) return 0;
  name.remove_prefix(kProfilePrefix.size());
  size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == name.size()) return 0;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// A front end that ends without closing its browser (a signal, std::_Exit)
// leaves its profile behind. Removes those under `tmp`: only real directories
// of this user whose owner process is gone. Nothing here follows a link, and
// a failure is left for a later launch.
void sweepEndedProfiles(const fs::path& tmp) {
  std::error_code ec;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& dir = it->path();
    pid_t owner = profileOwner(dir.filename().native());
    if (owner <= 0 || owner == ::getpid()) continue;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
}

}  // namespace

std::vector<std::string> DefaultArgs() {
  return {
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--log-level=3",
      "--remote-debugging-pipe",
  };
}

Browser::Browser(LaunchOptions options, fs::path userDataDir,
                 std::unique_ptr<BrowserProcess> process, std::shared_ptr<Connection> conn)
    : options_(std::move(options)),
      userDataDir_(std::move(userDataDir)),
      process_(std::move(process)),
      conn_(std::move(conn)) {}

std::variant<std::unique_ptr<Browser>, qv::Error> Browser::Launch(const LaunchOptions& options) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  sweepEndedProfiles(tmp);
  // The owner's id in the name lets a later launch tell a leftover profile.
  std::string pattern =
      (tmp / (std::string(kProfilePrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return qv::Error("create profile directory: " + std::string(std::strerror(errno)));
  }
  fs::path userDataDir = pattern;
  auto removeDir = [&] { removeProfile(userDataDir); };

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    int err = errno;
    removeDir();
    return qv::Error("create browser pipe: " + std::string(std::strerror(err)));
  }

  std::vector<std::string> argv{options.Executable};
  for (auto& a : DefaultArgs()) argv.push_back(std::move(a));
  argv.push_back("--user-data-dir=" + userDataDir.string());
  argv.insert(argv.end(), options.ExtraArgs.begin(), options.ExtraArgs.end());
  argv.push_back("about:blank");

  auto started = BrowserProcess::Start(argv, browserEnvironment(userDataDir), sv[1]);
  ::close(sv[1]);
  if (auto* e = std::get_if<qv::Error>(&started)) {
    ::close(sv[0]);
    removeDir();
    return std::move(*e);
  }
  auto process = std::move(std::get<std::unique_ptr<BrowserProcess>>(started));
  auto conn = std::make_shared<Connection>(sv[0]);

  auto version =
      conn->Call("Browser.getVersion", nlohmann::json::object(), "", options.StartTimeout);
  if (auto* e = std::get_if<qv::Error>(&version)) {
    // The pipe closes a moment before the exit becomes visible.
    bool exited = !conn->Open() && process->WaitExit(Duration(1000));
    process->Stop(Duration(0));
    conn->Shutdown();
    removeDir();
    if (exited) return qv::Error("browser exited during start-up: " + options.Executable);
    return qv::Error("browser did not start: " + e->Text());
  }
  return std::unique_ptr<Browser>(
      new Browser(options, std::move(userDataDir), std::move(process), std::move(conn)));
}

Browser::~Browser() {
  Close();
}

bool Browser::Connected() const {
  return !closed_ && conn_->Open();
}

pid_t Browser::Pid() const {
  return process_->Pid();
}

std::variant<std::unique_ptr<Page>, qv::Error> Browser::NewPage(const std::string& url,
                                                                const Emulation& emulation) {
  auto created = conn_->Call("Target.createTarget", {{"url", url}}, "", options_.CommandTimeout);
  if (auto* e = std::get_if<qv::Error>(&created)) return std::move(*e);
  const auto& result = std::get<nlohmann::json>(created);
  auto id = result.find("targetId");
  if (id == result.end() || !id->is_string()) return qv::Error("browser opened no page");
  return Page::Attach(conn_, id->get<std::string>(), emulation, options_.CommandTimeout);
}

void Browser::Close() {
  if (closed_) return;
  closed_ = true;
  if (conn_->Open()) {
    // An orderly exit lets the browser end its helpers itself.
    (void)conn_->Call("Browser.close", nlohmann::json::object(), "", options_.CloseTimeout);
  }
  process_->Stop(options_.CloseTimeout);
  conn_->Shutdown();
  removeProfile(userDataDir_);
}

}  // namespace cdp

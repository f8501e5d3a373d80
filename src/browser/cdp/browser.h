#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "browser/cdp/connection.h"
#include "browser/cdp/page.h"
#include "browser/cdp/process.h"
#include "common/error.h"

namespace cdp {

struct LaunchOptions {
  std::string Executable;              // a path to a Chromium-family browser
  std::vector<std::string> ExtraArgs;  // after the defaults
  Duration StartTimeout{30000};        // until the browser first answers
  Duration CommandTimeout{30000};      // for each command
  Duration CloseTimeout{5000};         // for an orderly exit before the kill
};

// A headless browser driven over its DevTools pipe, with a fresh profile
// directory that is removed when it closes. A launch also removes the
// profiles that ended processes left in the same place.
class Browser {
 public:
  // Starts the browser and waits for its first answer.
  static std::variant<std::unique_ptr<Browser>, qv::Error> Launch(const LaunchOptions& options);

  // Closes the browser if that has not happened yet.
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Opens a new page on `url` and attaches to it.
  std::variant<std::unique_ptr<Page>, qv::Error> NewPage(const std::string& url,
                                                         const Emulation& emulation);

  // False once the browser has gone away.
  bool Connected() const;
  pid_t Pid() const;
  const std::filesystem::path& UserDataDir() const { return userDataDir_; }

  // Asks the browser to exit, kills what lingers, reaps it and removes the
  // profile. Later calls do nothing.
  void Close();

 private:
  Browser(LaunchOptions options, std::filesystem::path userDataDir,
          std::unique_ptr<BrowserProcess> process, std::shared_ptr<Connection> conn);

  LaunchOptions options_;
  std::filesystem::path userDataDir_;
  std::unique_ptr<BrowserProcess> process_;
  std::shared_ptr<Connection> conn_;
  bool closed_ = false;
};

// The switches every launch gets: headless, no sandbox (we may run as root),
// quiet, no background traffic, and the DevTools pipe.
std::vector<std::string> DefaultArgs();

}  // namespace cdp

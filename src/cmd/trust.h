#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/error.h"

namespace cmd {

// The folders the user has said they trust, or not, remembered in the user's
// config directory. Only a trusted folder may run its own programs (a .venv
// interpreter, ./quovarine-cli) or have its modules imported by the daemon.
class TrustStore {
 public:
  // The store at `path`, a JSON file; nothing is read before a lookup.
  explicit TrustStore(std::string path) : path_(std::move(path)) {}

  // $XDG_CONFIG_HOME/quovarine/trusted-folders.json, else under
  // $HOME/.config; empty when neither is set.
  static std::string DefaultPath(const std::function<const char*(const char*)>& getenv);

  // The answer remembered for `folder` (an absolute path), if any. A store
  // that cannot be read remembers nothing.
  std::optional<bool> Lookup(const std::string& folder) const;

  // Remembers the answer for `folder`, keeping the other folders' answers.
  qv::MaybeError Remember(const std::string& folder, bool trusted) const;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace cmd

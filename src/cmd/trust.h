#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cmd/start_files.h"
#include "common/error.h"

namespace cmd {

// One folder's remembered answer.
struct TrustEntry {
  bool Trusted = false;
  // The start files as they were when trust was given; nullopt for an entry
  // written before they were recorded, or whose record cannot be read.
  std::optional<StartFiles> Files;
};

// The folders the user has said they trust, or not, remembered in the user's
// config directory. Only a trusted folder may run its own programs (a .venv
// interpreter, ./quovarine-cli), and only as they were when it was trusted.
//
// {"folders": {"/path": true}, "start_files": {"/path": {file: {"sha256", "target"}}}}:
// the answers stay plain booleans, so a store written here still reads the
// same for a build that knows nothing of start files.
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
  // The answer and, for a trusted folder, the start files recorded with it.
  std::optional<TrustEntry> Find(const std::string& folder) const;

  // Remembers the answer for `folder`, keeping the other folders' answers;
  // nothing is recorded of its start files.
  qv::MaybeError Remember(const std::string& folder, bool trusted) const;
  // Remembers `folder` as trusted with its start files as they are now.
  qv::MaybeError RememberTrusted(const std::string& folder, const StartFiles& files) const;

  const std::string& Path() const { return path_; }

 private:
  qv::MaybeError write(const std::string& folder, bool trusted, const StartFiles* files) const;

  std::string path_;
};

// The store at DefaultPath for this process's environment.
TrustStore DefaultTrustStore();

// The name a folder is remembered by: its canonical form, or `root` as given
// when that cannot be worked out.
std::string TrustKey(const std::string& root);

// The digest of ./quovarine-cli among `files`, when it was read: background
// agents run the project's own build only while it still matches.
std::optional<std::string> AgentBuildDigest(const StartFiles& files);

// What trusting a folder now recorded.
struct FolderTrust {
  qv::MaybeError Err;  // the store could not be written: nothing is trusted
  std::optional<std::string> AgentBuildSha256;
};

// Trusts `root` as it is now: remembered in `store` with its start files as
// they are (read afresh, `known` sparing unchanged ones), as --trust does.
FolderTrust TrustFolderNow(const TrustStore& store, const std::string& root);

// Whether `root` is trusted in `store` with its start files as they are now.
// A program handed --trust records them afresh, so it is handed it only
// while this holds: a start file changed during the session stays a question.
bool TrustStillHolds(const TrustStore& store, const std::string& root);

}  // namespace cmd

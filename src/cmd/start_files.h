#pragma once
// The files of a project that a start runs in a trusted folder: the .venv
// interpreter and what it reads first, and ./quovarine-cli for background
// agents. (The daemon never imports modules from the project: it runs
// isolated, without its working directory on the module path.)
// Trust is given for these as they were; a command the agent ran since may
// have rewritten them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cmd {

// One start file as it was seen.
struct StartFile {
  // Its content's SHA-256; empty when the name holds no regular file (a
  // folder, a FIFO), which runs nothing but is told apart from no file.
  std::string Sha256;
  // Where the name leads when a link is on the way (the name itself, or a
  // folder above it below the root), or empty.
  std::string Target;
  // The file's identity when it was hashed (qv::StableIdentity): while it is
  // the same, the digest is taken as it was instead of reading the file again.
  // Not part of what is compared.
  std::string Stat;
  bool operator==(const StartFile& other) const {
    return Sha256 == other.Sha256 && Target == other.Target;
  }
};

struct StartFiles {
  // By path relative to the project root; absolute when outside it.
  std::map<std::string, StartFile> Files;
  // What could not be checked: a file that could not be read or was past the
  // bounds, or a folder with too many entries to look through. A fingerprint
  // with any vouches for nothing there.
  std::vector<std::string> Unchecked;
};

// Bounds on the work done at every start.
struct StartFileLimits {
  size_t MaxEntries = 200000;        // folder entries looked at, in all
  size_t MaxFolderEntries = 50000;   // in one folder
  size_t MaxFiles = 1000;            // files hashed
  uint64_t MaxBytes = 512ull << 20;  // bytes hashed, in all
  // A file changed more recently is read again at the next start whatever
  // its identity (see qv::StableIdentity).
  int StableAfterSeconds = 2;
};

// The start files of `root`: the .venv interpreter, its pyvenv.cfg, the .pth
// files of its site-packages with what their import lines name there (and
// sitecustomize, usercustomize), and ./quovarine-cli. Links are followed, as
// running and importing follow them. `known`, a fingerprint recorded earlier,
// spares reading the files whose identity has not changed since.
StartFiles ReadStartFiles(const std::string& root, const StartFileLimits& limits = {},
                          const StartFiles* known = nullptr);

struct StartFileChange {
  enum class Kind { Changed, Added, Removed, Unchecked };
  Kind Type;
  std::string Path;
  std::string Target;  // the link's target now, if any
};

// What differs from the recorded fingerprint, by path; every unchecked path of
// `now` is listed too, as it cannot be vouched for. Empty when nothing needs a
// new answer.
std::vector<StartFileChange> CompareStartFiles(const StartFiles& recorded, const StartFiles& now);

// The record kept in the trust store: {"path": {"sha256", "target", "stat"}}.
nlohmann::json StartFilesToJson(const StartFiles& files);
// nullopt when `record` is not such an object: nothing recorded.
std::optional<StartFiles> StartFilesFromJson(const nlohmann::json& record);

}  // namespace cmd

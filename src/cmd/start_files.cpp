#include "cmd/start_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <utility>

#include "common/sha256.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A byte of a name an import statement can ask for. Bytes past ASCII are let
// through: Python accepts other letters in names too.
bool isNameByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || u == '_' || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') ||
         (u >= 'A' && u <= 'Z');
}

bool isIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), isNameByte);
}

// A file an import finds for the name before its first dot: source, bytecode
// or an extension module (".so", tagged ones like ".cpython-311-…so" included).
bool isModuleFile(const std::string& name) {
  const std::string_view stem = std::string_view(name).substr(0, name.find('.'));
  return isIdentifier(stem) &&
         (endsWith(name, ".py") || endsWith(name, ".pyc") || endsWith(name, ".so"));
}

bool isDirectory(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class Scanner {
 public:
  Scanner(const StartFileLimits& limits, fs::path root, const StartFiles* known)
      : limits_(limits), root_(std::move(root)), known_(known) {}

  StartFiles Take() {
    std::sort(out_.Unchecked.begin(), out_.Unchecked.end());
    out_.Unchecked.erase(std::unique(out_.Unchecked.begin(), out_.Unchecked.end()),
                         out_.Unchecked.end());
    return std::move(out_);
  }

  // Relative to the root when under it, else absolute.
  std::string Key(const fs::path& path) const {
    const fs::path rel = path.lexically_relative(root_);
    if (rel.empty() || *rel.begin() == "..") return path.string();
    return rel.string();
  }

  // Hashes the file if there is one; a name that leads nowhere (a dangling
  // link too) neither runs nor imports, and is left out.
  void AddFile(const fs::path& path) {
    const std::string key = Key(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    StartFile file;
    // A link anywhere below the root counts, a linked .venv folder too: a
    // link can be pointed elsewhere without touching the file it led to.
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    if (ec) return;
    if (target != path) file.Target = target.string();
    if (out_.Files.size() >= limits_.MaxFiles) {
      out_.Unchecked.push_back(key);
      return;
    }
    if (known_ != nullptr) {
      auto it = known_->Files.find(key);
      if (it != known_->Files.end() && !it->second.Stat.empty() && !it->second.Sha256.empty() &&
          qv::StableIdentity(path.string(), limits_.StableAfterSeconds) == it->second.Stat) {
        file.Sha256 = it->second.Sha256;
        file.Stat = it->second.Stat;
        out_.Files[key] = std::move(file);
        return;
      }
    }
    const qv::FileDigest digest =
        qv::Sha256File(path, limits_.MaxBytes - bytes_, limits_.StableAfterSeconds);
    switch (digest.Type) {
      case qv::FileDigest::Kind::Missing:
        return;
      case qv::FileDigest::Kind::Regular:
        bytes_ += digest.Size;
        file.Sha256 = digest.Sha256;
        file.Stat = digest.Identity;
        break;
      case qv::FileDigest::Kind::Special:
        break;
      case qv::FileDigest::Kind::Unreadable:
      case qv::FileDigest::Kind::TooLarge:
        out_.Unchecked.push_back(key);
        return;
    }
    out_.Files[key] = std::move(file);
  }

  // The folder's entry names, sorted; a folder past the bounds is marked
  // unchecked and what was read of it is still returned.
  std::vector<std::string> List(const fs::path& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
      // A folder that cannot be listed may still be imported from: Python
      // opens a package's __init__ by name.
      if (errno != ENOENT && errno != ENOTDIR) out_.Unchecked.push_back(Key(dir) + "/");
      return names;
    }
    size_t inFolder = 0;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (++inFolder > limits_.MaxFolderEntries || entries_ >= limits_.MaxEntries) {
        out_.Unchecked.push_back(Key(dir) + "/");
        break;
      }
      ++entries_;
      names.emplace_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every module file under a package, its subpackages included; byte-code
  // caches are left out, as they change whenever Python compiles.
  void AddTree(const fs::path& dir, std::set<std::pair<dev_t, ino_t>>& seen, int depth) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return;
    // A link back up the tree is followed once.
    if (depth > 32 || !seen.insert({st.st_dev, st.st_ino}).second) return;
    for (const std::string& name : List(dir)) {
      const fs::path path = dir / name;
      if (isModuleFile(name)) {
        AddFile(path);
      } else if (name != "__pycache__" && isIdentifier(name) && isDirectory(path)) {
        AddTree(path, seen, depth + 1);
      }
    }
  }

 private:
  const StartFileLimits& limits_;
  const fs::path root_;
  const StartFiles* known_;
  StartFiles out_;
  size_t entries_ = 0;
  uint64_t bytes_ = 0;
};

// Adds every word of the .pth file's "import" lines to `words`. The
// interpreter's start runs those lines as code, and whatever they import
// from site-packages runs with them; any word may name it (`import a`,
// `__import__('b')`), so all are taken. A file that is not a small regular
// one adds nothing: its digest already tells it apart.
void wordsOfImportLines(const fs::path& pth, std::set<std::string>& words) {
  constexpr size_t kMaxPthBytes = 1 << 20;
  const int fd = ::open(pth.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= kMaxPthBytes) {
    text.resize(static_cast<size_t>(st.st_size));
    const ssize_t n = ::read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  ::close(fd);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.rfind("import ", 0) != 0 && line.rfind("import\t", 0) != 0) continue;
    size_t i = 0;
    while (i < line.size()) {
      size_t j = i;
      while (j < line.size() && isNameByte(line[j])) ++j;
      if (j > i) {
        if (isIdentifier(line.substr(i, j - i))) words.emplace(line.substr(i, j - i));
        i = j;
      } else {
        ++i;
      }
    }
  }
}

fs::path canonicalOr(const std::string& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::path(path).lexically_normal() : out;
}

// Whether `path` lies in a folder that could not be looked through whole:
// its absence from the new fingerprint says nothing.
bool inUncheckedFolder(const std::string& path, const std::vector<std::string>& unchecked) {
  return std::any_of(unchecked.begin(), unchecked.end(), [&](const std::string& u) {
    if (u == path) return true;
    if (u.empty() || u.back() != '/') return false;
    if (u == "./") return path.empty() || path[0] != '/';
    return path.compare(0, u.size(), u) == 0;
  });
}

}  // namespace

StartFiles ReadStartFiles(const std::string& root, const StartFileLimits& limits,
                          const StartFiles* known) {
  const fs::path base = canonicalOr(root);
  Scanner scan(limits, base, known);
  const fs::path venv = base / ".venv";
  // What FindInterpreter runs, and the file that picks its home.
  scan.AddFile(venv / "bin" / "python3");
  scan.AddFile(venv / "Scripts" / "python.exe");
  scan.AddFile(venv / "pyvenv.cfg");
  // The interpreter's start reads its site folders' .pth files, whose
  // "import" lines run, and imports sitecustomize and usercustomize.
  std::set<fs::path> sites;
  for (const char* lib : {"lib", "lib64"}) {
    for (const std::string& name : scan.List(venv / lib)) {
      if (name.rfind("python", 0) != 0) continue;
      const fs::path site = venv / lib / name / "site-packages";
      std::error_code ec;
      const fs::path real = fs::canonical(site, ec);
      if (ec || !sites.insert(real).second) continue;
      const std::vector<std::string> entries = scan.List(site);
      std::set<std::string> imported = {"sitecustomize", "usercustomize"};
      for (const std::string& entry : entries) {
        if (!endsWith(entry, ".pth")) continue;
        scan.AddFile(site / entry);
        wordsOfImportLines(site / entry, imported);
      }
      for (const std::string& entry : entries) {
        const std::string stem = entry.substr(0, entry.find('.'));
        if (imported.count(stem) == 0) continue;
        if (isModuleFile(entry)) {
          scan.AddFile(site / entry);
        } else if (entry == stem && isDirectory(site / entry)) {
          std::set<std::pair<dev_t, ino_t>> seen;
          scan.AddTree(site / entry, seen, 0);
        }
      }
    }
  }
  scan.AddFile(base / "quovarine-cli");
  return scan.Take();
}

std::vector<StartFileChange> CompareStartFiles(const StartFiles& recorded, const StartFiles& now) {
  using Kind = StartFileChange::Kind;
  std::vector<StartFileChange> out;
  for (const auto& [path, file] : now.Files) {
    auto it = recorded.Files.find(path);
    if (it == recorded.Files.end()) {
      out.push_back({Kind::Added, path, file.Target});
    } else if (!(it->second == file)) {
      out.push_back({Kind::Changed, path, file.Target});
    }
  }
  for (const auto& [path, file] : recorded.Files) {
    if (now.Files.count(path) == 0 && !inUncheckedFolder(path, now.Unchecked)) {
      out.push_back({Kind::Removed, path, {}});
    }
  }
  for (const std::string& path : now.Unchecked) out.push_back({Kind::Unchecked, path, {}});
  std::stable_sort(out.begin(), out.end(), [](const StartFileChange& a, const StartFileChange& b) {
    return a.Path < b.Path;
  });
  return out;
}

json StartFilesToJson(const StartFiles& files) {
  json out = json::object();
  for (const auto& [path, file] : files.Files) {
    json entry{{"sha256", file.Sha256}};
    if (!file.Target.empty()) entry["target"] = file.Target;
    if (!file.Stat.empty()) entry["stat"] = file.Stat;
    out[path] = std::move(entry);
  }
  return out;
}

std::optional<StartFiles> StartFilesFromJson(const json& record) {
  if (!record.is_object()) return std::nullopt;
  StartFiles out;
  for (const auto& [path, entry] : record.items()) {
    if (!entry.is_object()) return std::nullopt;
    auto sha = entry.find("sha256");
    if (sha == entry.end() || !sha->is_string()) return std::nullopt;
    StartFile file{sha->get<std::string>(), {}, {}};
    if (auto target = entry.find("target"); target != entry.end()) {
      if (!target->is_string()) return std::nullopt;
      file.Target = target->get<std::string>();
    }
    // Only a hint: one that is not text is dropped, and the file read again.
    if (auto stat = entry.find("stat"); stat != entry.end() && stat->is_string()) {
      file.Stat = stat->get<std::string>();
    }
    out.Files[path] = std::move(file);
  }
  return out;
}

}  // namespace cmd

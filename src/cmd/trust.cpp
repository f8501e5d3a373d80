/*
 * Keeps the answers about project folders in one JSON file and tells from them whether a folder's
 * start files are still those that were accepted. Trusting a folder reads its start files, with
 * the earlier record as a cache, and stores their digests beside a plain boolean; the later check
 * reads them again and compares. Lookups parse the file anew and writes replace it whole, so a
 * TrustStore holds nothing but its path between calls.
 */
#include "cmd/trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace cmd {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A store larger than this is not a list of folders someone answered for.
constexpr std::streamsize kMaxStoreBytes = 4 << 20;

json readStore(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return json::object();
  // One byte beyond the limit is asked for, so a store of exactly 4194304 bytes is accepted while
  // a longer one shows itself by the extra byte.
  std::string text(static_cast<size_t>(kMaxStoreBytes) + 1, '\0');
  in.read(text.data(), kMaxStoreBytes + 1);
  if (in.gcount() > kMaxStoreBytes) return json::object();
  text.resize(static_cast<size_t>(in.gcount()));
  // Malformed text gives a discarded value instead of an exception; is_object() is false for it,
  // so it ends as an empty object too.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || !doc.contains("folders") || !doc["folders"].is_object()) {
    return json::object();
  }
  return doc;
}

std::string errnoText(int e) {
  return std::strerror(e);
}

}  // namespace

std::string TrustStore::DefaultPath(const std::function<const char*(const char*)>& getenv) {
  const char* config = getenv("XDG_CONFIG_HOME");
  // A relative or empty value is passed over as if unset: "conf" with HOME=/home/ana gives
  // /home/ana/.config/quovarine/trusted-folders.json.
  if (config != nullptr && config[0] == '/') {
    return (fs::path(config) / "quovarine" / "trusted-folders.json").string();
  }
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return (fs::path(home) / ".config" / "quovarine" / "trusted-folders.json").string();
  }
  // An empty path switches the store off: Find then knows no folder and write returns an error.
  return {};
}

TrustStore DefaultTrustStore() {
  return TrustStore(TrustStore::DefaultPath([](const char* name) { return std::getenv(name); }));
}

// Lookup, Find and the two Remember methods use the folder text exactly as given, so callers must
// pass it through here first or one folder could end up under two names.
std::string TrustKey(const std::string& root) {
  std::error_code ec;
  const std::string folder = fs::weakly_canonical(root, ec).string();
  return ec || folder.empty() ? root : folder;
}

std::optional<std::string> AgentBuildDigest(const StartFiles& files) {
  auto cli = files.Files.find("quovarine-cli");
  // An empty digest means the name held something other than a regular file, which counts as no
  // build.
  if (cli == files.Files.end() || cli->second.Sha256.empty()) return std::nullopt;
  return cli->second.Sha256;
}

FolderTrust TrustFolderNow(const TrustStore& store, const std::string& root) {
  const std::string key = TrustKey(root);
  std::optional<TrustEntry> entry = store.Find(key);
  // Points into `entry`, which must outlive the read below.
  const StartFiles* known = entry && entry->Files ? &*entry->Files : nullptr;
  const StartFiles now = ReadStartFiles(root, {}, known);
  FolderTrust out;
  out.Err = store.RememberTrusted(key, now);
  // The digest comes from the same reading that was stored, and is handed out only once that store
  // was written.
  if (!out.Err) out.AgentBuildSha256 = AgentBuildDigest(now);
  return out;
}

bool TrustStillHolds(const TrustStore& store, const std::string& root) {
  const std::optional<TrustEntry> entry = store.Find(TrustKey(root));
  // A yes without a record of start files does not hold, as there is nothing to compare with.
  if (!entry || !entry->Trusted || !entry->Files) return false;
  return CompareStartFiles(*entry->Files, ReadStartFiles(root, {}, &*entry->Files)).empty();
}

std::optional<bool> TrustStore::Lookup(const std::string& folder) const {
  auto entry = Find(folder);
  if (!entry) return std::nullopt;
  return entry->Trusted;
}

std::optional<TrustEntry> TrustStore::Find(const std::string& folder) const {
  if (path_.empty()) return std::nullopt;
  json doc = readStore(path_);
  if (!doc.contains("folders")) return std::nullopt;
  auto it = doc["folders"].find(folder);
  if (it == doc["folders"].end() || !it->is_boolean()) return std::nullopt;
  TrustEntry entry{it->get<bool>(), std::nullopt};
  // A refused folder returns here, so a record left beside it is never attached.
  if (!entry.Trusted) return entry;
  auto files = doc.find("start_files");
  if (files != doc.end() && files->is_object()) {
    if (auto record = files->find(folder); record != files->end()) {
      entry.Files = StartFilesFromJson(*record);
    }
  }
  return entry;
}

qv::MaybeError TrustStore::Remember(const std::string& folder, bool trusted) const {
  return write(folder, trusted, nullptr);
}

qv::MaybeError TrustStore::RememberTrusted(const std::string& folder,
                                           const StartFiles& files) const {
  return write(folder, true, &files);
}

qv::MaybeError TrustStore::write(const std::string& folder, bool trusted,
                                 const StartFiles* files) const {
  if (path_.empty()) return qv::Error("tidak ada folder konfigurasi (HOME tidak diatur)");
  const fs::path file(path_);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return qv::Error(ec.message()).Wrap("gagal membuat " + file.parent_path().string());
  ::chmod(file.parent_path().c_str(), 0700);

  json doc = readStore(path_);
  if (!doc.contains("folders")) doc = json{{"folders", json::object()}};
  doc["folders"][folder] = trusted;
  // A record that no longer describes what was trusted must not outlive it.
  if (!doc.contains("start_files") || !doc["start_files"].is_object()) {
    doc["start_files"] = json::object();
  }
  if (files != nullptr) {
    doc["start_files"][folder] = StartFilesToJson(*files);
  } else {
    // After a plain Remember, even with true, TrustStillHolds is false until RememberTrusted
    // records the files again.
    doc["start_files"].erase(folder);
  }
  const std::string text = doc.dump(2) + "\n";

  // Written whole under a new name and renamed over the old one, so a crash
  // never leaves a half-written store and a link at the name is replaced, not
  // followed.
  std::string temp = path_ + ".tmp-" + std::to_string(::getpid());
  // O_EXCL makes a name already taken an error instead of writing into that file.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return qv::Error(errnoText(errno)).Wrap("gagal menulis " + path_);
  size_t done = 0;
  // A write may take only part of the text, so each round goes on from `done`; an error other than
  // EINTR leaves `done` short, which `written` picks up.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The content is flushed before the rename, so the store's name is not moved to data still
  // waiting to be written.
  const bool written = done == text.size() && ::fsync(fd) == 0;
  // Saved at once because close may overwrite errno; a failed rename sets its own, read below
  // before unlink can change it.
  const int writeErr = errno;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path_.c_str()) != 0) {
    const int e = written ? errno : writeErr;
    ::unlink(temp.c_str());
    return qv::Error(errnoText(e)).Wrap("gagal menulis " + path_);
  }
  return std::nullopt;
}

}  // namespace cmd

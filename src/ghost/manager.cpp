#include "ghost/manager.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <limits>

#include "common/fd.h"
#include "common/sha256.h"
#include "common/state_dir.h"
#include "ghost/format.h"
#include "ghost/process.h"

namespace ghost {

namespace {

namespace fs = std::filesystem;

constexpr const char* kRunning = "running";
constexpr const char* kCompleted = "completed";
constexpr const char* kKilled = "killed";

// Enough of a log's end to hold the permission prompt and the spaces after it.
constexpr off_t kQuestionTail = 256;

// Subfolder of the state folder that holds the agents' files.
constexpr const char* kGhostsDir = "ghosts";

// An empty root stands for the working directory.
std::string rootOrHere(const std::string& root) {
  return root.empty() ? std::string(".") : root;
}

using qv::Fd;

// The whole of a regular file, `name` in folder `dir` (AT_FDCWD: a path), or
// nullopt. A link in its place reads as no file, whatever it points to, and a
// FIFO cannot block the caller: the names of an agent's files may have come
// with a cloned repository.
std::optional<std::string> readRegularFile(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    text.emplace();
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) text.reset();
      if (n <= 0) break;
      text->append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

std::optional<std::string> readRegularFile(const std::string& path) {
  return readRegularFile(AT_FDCWD, path);
}

// The names in folder `dir`, read through a descriptor of its own.
std::vector<std::string> namesIn(int dir) {
  std::vector<std::string> names;
  const int copy = ::dup(dir);
  if (copy < 0) return names;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Written to a new file beside it in folder `dir` and renamed over the name:
// a link planted there is replaced, never written through. Best effort, as a
// missing metadata file only costs the rediscovery.
void writeMetadataFile(int dir, const std::string& name, const std::string& line) {
  static std::atomic<uint64_t> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp =
        name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
    int fd =
        ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return;
    }
    bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, line);  // the documented mode
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
      ::unlinkat(dir, temp.c_str(), 0);
    }
    return;
  }
}

// A new, empty log in folder `dir` for the agent to append to, so that tee
// never opens a name that a link or an earlier agent's file held. A link or
// regular file of that name is removed first: removing a link leaves its
// target alone.
std::optional<qv::Error> createLogFile(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      (S_ISLNK(st.st_mode) || S_ISREG(st.st_mode))) {
    ::unlinkat(dir, name.c_str(), 0);
  }
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return qv::Error(std::string("gagal membuat log ghost agent: ") + strerror(errno));
  ::fchmod(fd, 0644);  // whatever the umask
  ::close(fd);
  return std::nullopt;
}

// The bytes read, at most, to check the project's own build.
constexpr uint64_t kMaxBuildBytes = 512ull << 20;

// "./quovarine-cli" in the project root (the agent's shell starts there) only
// while its content is what trust recorded: a command run since may have
// rewritten it, and an agent runs outside the sandbox. Otherwise, and in a
// folder not trusted, the installed program.
std::string agentExecutable(const std::string& root, const std::optional<std::string>& expected) {
  if (!expected || expected->empty()) return "quovarine";
  const qv::FileDigest now =
      qv::Sha256File((fs::path(root) / "quovarine-cli").string(), kMaxBuildBytes);
  if (now.Type != qv::FileDigest::Kind::Regular || now.Sha256 != *expected) return "quovarine";
  return "./quovarine-cli";
}

}  // namespace

double GhostAgentInfo::Runtime(std::chrono::system_clock::time_point now) const {
  if (Status != kRunning) return 0;
  return std::chrono::duration<double>(now - StartedAt).count();
}

void to_json(nlohmann::json& out, const GhostAgentInfo& info) {
  out = nlohmann::json{{"id", info.ID},
                       {"task", info.Task},
                       {"status", info.Status},
                       {"started_at", FormatRFC3339UTC(info.StartedAt)},
                       {"log_file", info.LogFile}};
}

GhostManager::GhostManager(std::string root, std::optional<std::string> ownBuildSha256)
    : projectRoot_(std::move(root)),
      ghostsDir_((fs::path(rootOrHere(projectRoot_)) / qv::kStateDirName / kGhostsDir)
                     .lexically_normal()
                     .string()),
      ownBuildSha256_(std::move(ownBuildSha256)) {}

void GhostManager::SetRunFlags(RunFlags flags) {
  std::lock_guard guard(mu_);
  flags_ = std::move(flags);
}

RunFlags GhostManager::Flags() const {
  std::lock_guard guard(mu_);
  return flags_;
}

std::shared_ptr<GhostManager> NewGhostManager(const std::string& projectRoot,
                                              std::optional<std::string> ownBuildSha256) {
  return std::make_shared<GhostManager>(projectRoot, std::move(ownBuildSha256));
}

std::string GhostManager::sessionName(int64_t id) const {
  return prefix_ + "-" + std::to_string(id);
}

// tmux takes a bare target name as a prefix when no session has exactly that
// name: "qv-ghost-1" would reach "qv-ghost-12". "=" asks for the exact name;
// a pane target names the session's current window with the trailing colon.
std::string GhostManager::sessionTarget(int64_t id) const {
  return "=" + sessionName(id);
}

std::string GhostManager::legacyFile(int64_t id, const char* extension) const {
  std::string name = ".qv-ghost-" + std::to_string(id) + extension;
  return (fs::path(projectRoot_) / name).lexically_normal().string();
}

std::variant<GhostAgentInfo, qv::Error> GhostManager::Spawn(const std::string& task) {
  return Spawn(task, Flags());
}

std::variant<GhostAgentInfo, qv::Error> GhostManager::Spawn(const std::string& task,
                                                            const RunFlags& flags) {
  std::lock_guard grow(growLock_);
  // Agents of earlier runs keep their files and perhaps their sessions: a new
  // agent must not take one of their numbers.
  rediscover();
  auto running = [this] {
    std::vector<int64_t> ids;
    std::lock_guard guard(mu_);
    for (const auto& [id, agent] : agents_) {
      if (agent.Status == kRunning) ids.push_back(id);
    }
    return ids;
  };
  std::vector<int64_t> counted = running();
  if (static_cast<int64_t>(counted.size()) >= maxAgents_) {
    // A rediscovered agent reads "running" until its session is asked about.
    for (int64_t id : counted) CheckStatus(id);
    if (static_cast<int64_t>(running().size()) >= maxAgents_) {
      return qv::Error("maksimal " + std::to_string(maxAgents_) + " ghost agent aktif");
    }
  }
  int64_t id = 0;
  {
    std::lock_guard guard(mu_);
    if (!agents_.empty() && agents_.rbegin()->first >= nextId_) {
      if (agents_.rbegin()->first == std::numeric_limits<int64_t>::max()) {
        return qv::Error("nomor ghost agent sudah habis");
      }
      nextId_ = agents_.rbegin()->first + 1;
    }
    id = nextId_++;  // used up even if a later step fails
  }
  const std::string logName = AgentFileName(id, ".log");
  GhostAgentInfo info{id, task, kRunning, std::chrono::system_clock::now(),
                      (fs::path(ghostsDir_) / logName).string()};

  if (FindOnPath("tmux").empty()) {
    return qv::Error("tmux tidak ditemukan di sistem. Harap pasang tmux terlebih dahulu");
  }
  // Opened without following links at every level, so that nothing planted
  // in the project redirects the agent's files; tee then appends by this
  // same path to the log made here.
  Fd dir(qv::OpenStateSubdir(rootOrHere(projectRoot_), kGhostsDir, true));
  if (dir.get() < 0) {
    return qv::Error(std::string("gagal membuat folder ghost agent ") + qv::kStateDirName + "/" +
                     kGhostsDir + ": " + strerror(errno));
  }
  writeMetadataFile(dir.get(), AgentFileName(id, ".json"),
                    MetadataLine(id, task, std::chrono::system_clock::now()));
  if (auto err = createLogFile(dir.get(), logName)) return *err;

  const std::string session = sessionName(id);
  if (auto err = RunQuiet({"tmux", "new-session", "-d", "-s", session, "-c", projectRoot_})) {
    return err->Wrap("gagal membuat tmux session");
  }
  std::string line =
      AgentCommandLine(agentExecutable(projectRoot_, ownBuildSha256_), task, info.LogFile, flags);
  if (auto err = RunQuiet({"tmux", "send-keys", "-t", sessionTarget(id) + ":", line, "Enter"})) {
    RunQuiet({"tmux", "kill-session", "-t", sessionTarget(id)});
    return err->Wrap("gagal mengirimkan perintah ke tmux");
  }

  std::lock_guard guard(mu_);
  agents_[id] = info;
  return info;
}

std::string GhostManager::CheckStatus(int64_t id) {
  {
    std::lock_guard guard(mu_);
    auto it = agents_.find(id);
    if (it == agents_.end()) return "unknown";
    // Its session is gone and its number is never used again; ended agents
    // pile up over the runs, and every poll would ask tmux about each.
    if (it->second.Status == kCompleted) return kCompleted;
  }
  // Agents never leave the table, so the entry is still there afterwards.
  bool alive = !RunQuiet({"tmux", "has-session", "-t", sessionTarget(id)}).has_value();
  std::lock_guard guard(mu_);
  GhostAgentInfo& agent = agents_.at(id);
  if (!alive) agent.Status = kCompleted;
  return agent.Status;
}

bool GhostManager::Kill(int64_t id) {
  {
    std::lock_guard guard(mu_);
    if (!agents_.contains(id)) return false;
  }
  RunQuiet({"tmux", "kill-session", "-t", sessionTarget(id)});  // failure ignored
  std::lock_guard guard(mu_);
  agents_.at(id).Status = kKilled;
  return true;
}

void GhostManager::rediscover() {
  std::vector<GhostAgentInfo> found;
  auto known = [this](int64_t id) {
    std::lock_guard guard(mu_);
    return agents_.contains(id);
  };
  auto add = [&found](int64_t id, const std::string& text, std::string logFile) {
    std::optional<Metadata> meta = ParseMetadata(text);
    if (!meta) return;
    // The number in the file name counts, not the id member.
    found.push_back(GhostAgentInfo{
        id, std::move(meta->Task), kRunning,
        ParseRFC3339(meta->StartedAt).value_or(std::chrono::system_clock::time_point{}),
        std::move(logFile)});
  };
  // The state folder first: its agent wins over an older file of the same
  // number. Read through descriptors that never follow a link, and never
  // created here: a listing writes nothing.
  Fd dir(qv::OpenStateSubdir(rootOrHere(projectRoot_), kGhostsDir, false));
  if (dir.get() >= 0) {
    for (const std::string& name : namesIn(dir.get())) {
      std::optional<int64_t> id = AgentNumberFromStateFileName(name);
      if (!id || known(*id)) continue;
      if (std::optional<std::string> text = readRegularFile(dir.get(), name)) {
        add(*id, *text, (fs::path(ghostsDir_) / AgentFileName(*id, ".log")).string());
      }
    }
  }
  std::error_code ec;
  for (fs::directory_iterator it(rootOrHere(projectRoot_), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::optional<int64_t> id = AgentNumberFromMetadataName(it->path().filename().string());
    if (!id || known(*id)) continue;
    if (std::optional<std::string> text = readRegularFile(it->path().string())) {
      add(*id, *text, legacyFile(*id, ".log"));
    }
  }
  std::lock_guard guard(mu_);
  for (GhostAgentInfo& info : found) agents_.try_emplace(info.ID, std::move(info));
}

std::vector<GhostAgentInfo> GhostManager::List() {
  {
    std::lock_guard grow(growLock_);
    rediscover();
  }
  std::vector<int64_t> ids;
  {
    std::lock_guard guard(mu_);
    for (const auto& [id, agent] : agents_) ids.push_back(id);
  }
  std::vector<GhostAgentInfo> result;
  result.reserve(ids.size());
  for (int64_t id : ids) {
    CheckStatus(id);
    std::lock_guard guard(mu_);
    result.push_back(agents_.at(id));
  }
  return result;
}

std::string GhostManager::GetOutput(int64_t id) {
  std::string path;
  {
    std::lock_guard guard(mu_);
    auto it = agents_.find(id);
    if (it == agents_.end()) return {};
    path = it->second.LogFile;
  }
  if (path.empty()) return {};
  return readRegularFile(path).value_or(std::string());
}

std::optional<int64_t> GhostManager::pendingQuestion(int64_t id) {
  std::string path;
  {
    std::lock_guard guard(mu_);
    auto it = agents_.find(id);
    if (it == agents_.end() || it->second.Status != kRunning) return std::nullopt;
    path = it->second.LogFile;
  }
  if (path.empty()) return std::nullopt;
  // Non-blocking, so that a FIFO in the log's place cannot stall a frame; a
  // link there reads as no log.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string tail;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    tail.resize(static_cast<size_t>(std::min<off_t>(st.st_size, kQuestionTail)));
    size_t done = 0;
    const off_t start = st.st_size - static_cast<off_t>(tail.size());
    while (done < tail.size()) {
      ssize_t n =
          ::pread(fd, tail.data() + done, tail.size() - done, start + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    tail.resize(done);
  }
  ::close(fd);
  if (!EndsWithPermissionPrompt(tail)) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

bool GhostManager::AwaitingAnswer(int64_t id) {
  std::optional<int64_t> size = pendingQuestion(id);
  if (!size) return false;
  std::lock_guard guard(mu_);
  auto it = answeredAt_.find(id);
  return it == answeredAt_.end() || it->second != *size;
}

bool GhostManager::Answer(int64_t id, bool yes) {
  std::optional<int64_t> size = pendingQuestion(id);
  if (!size) return false;
  std::optional<int64_t> before;
  {
    // Claimed before typing, so that two presses answer once.
    std::lock_guard guard(mu_);
    auto [it, added] = answeredAt_.try_emplace(id, *size);
    if (!added) {
      if (it->second == *size) return false;
      before = it->second;
      it->second = *size;
    }
  }
  if (!RunQuiet({"tmux", "send-keys", "-t", sessionTarget(id) + ":", yes ? "y" : "n", "Enter"})) {
    return true;
  }
  // Nothing was typed: the question is still open.
  std::lock_guard guard(mu_);
  auto it = answeredAt_.find(id);
  if (it != answeredAt_.end() && it->second == *size) {
    if (before) {
      it->second = *before;
    } else {
      answeredAt_.erase(it);
    }
  }
  return false;
}

}  // namespace ghost

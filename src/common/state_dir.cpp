#include "common/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace qv {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr const char* kIgnoreName = ".gitignore";

// Opens `name` in `parent` as a folder, never through a link; creates it
// (0700) first when missing and `create` holds.
int openFolderAt(int parent, const char* name, bool create) {
  int dir = ::openat(parent, name, kDirFlags);
  if (dir < 0 && errno == ENOENT && create) {
    // Another process may create it at the same moment: either way it is opened.
    if (::mkdirat(parent, name, 0700) == 0 || errno == EEXIST) {
      dir = ::openat(parent, name, kDirFlags);
    }
  }
  return dir;
}

// Writes the folder's .gitignore unless something of that name is there
// already, whatever it is: the user's own file is left as it is, and a link
// is neither followed nor replaced. The content goes to a new file first and
// is then linked to the name, which never replaces anything, so the name
// never holds half a file, even when two processes race. Best effort: a
// folder we cannot write to simply has none.
void ensureIgnoreFile(int dir) {
  struct stat st;
  if (::fstatat(dir, kIgnoreName, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return;
  static std::atomic<unsigned> serial{0};
  const std::string temp = std::string(".gitignore.") + std::to_string(::getpid()) + "." +
                           std::to_string(serial.fetch_add(1)) + ".tmp";
  const int fd =
      ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const size_t len = std::strlen(kStateDirIgnore);
  bool ok =
      ::fchmod(fd, 0644) == 0 && ::write(fd, kStateDirIgnore, len) == static_cast<ssize_t>(len);
  ok = ::close(fd) == 0 && ok;
  if (ok) (void)::linkat(dir, temp.c_str(), dir, kIgnoreName, 0);  // EEXIST: someone was first
  ::unlinkat(dir, temp.c_str(), 0);
}

int openState(const std::string& projectRoot, bool create) {
  // The root itself is the user's own choice and may be a link.
  const int root = ::open(projectRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return -1;
  const int dir = openFolderAt(root, kStateDirName, create);
  const int err = errno;
  ::close(root);
  if (dir >= 0 && create) {
    ensureIgnoreFile(dir);
  } else {
    errno = err;  // callers report why it failed
  }
  return dir;
}

}  // namespace

int OpenStateDir(const std::string& projectRoot) {
  return openState(projectRoot, true);
}

int OpenStateSubdir(const std::string& projectRoot, const char* name, bool create) {
  const int state = openState(projectRoot, create);
  if (state < 0) return -1;
  const int dir = openFolderAt(state, name, create);
  const int err = errno;
  ::close(state);
  errno = err;
  return dir;
}

}  // namespace qv

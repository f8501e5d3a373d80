#include "common/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

int OpenStateDir(const std::string& projectRoot) {
  // The root itself is the user's own choice and may be a link.
  const int root = ::open(projectRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return -1;
  constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int dir = ::openat(root, kStateDirName, kDirFlags);
  if (dir < 0 && errno == ENOENT) {
    // Another process may create it at the same moment: either way it is opened.
    if (::mkdirat(root, kStateDirName, 0700) == 0 || errno == EEXIST) {
      dir = ::openat(root, kStateDirName, kDirFlags);
    }
  }
  ::close(root);
  return dir;
}

}  // namespace qv

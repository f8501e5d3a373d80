/*
 * Finds the program a name stands for by trying the entries of a PATH value from left to right;
 * the first executable regular file wins.
 */
#include "common/look_path.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qv {

bool IsExecutableFile(const std::string& path) {
  // access alone would also pass a folder, whose execute bit means search.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string LookPath(std::string_view name, std::string_view searchPath) {
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) {
    return IsExecutableFile(std::string(name)) ? std::string(name) : std::string();
  }
  for (size_t pos = 0;;) {
    const size_t colon = searchPath.find(':', pos);
    // The last entry has no colon and takes the rest: "/bin:/usr/bin" gives /bin, then /usr/bin.
    std::string_view dir =
        searchPath.substr(pos, colon == std::string_view::npos ? colon : colon - pos);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    pos = colon + 1;
  }
}

}  // namespace qv

// The daemon's line reader against a plain split of the same bytes: every
// non-empty line in order, without its line feed and one carriage return,
// until a line too long for the buffer ends the stream. The first byte picks
// the buffer's limit, small enough that growing and moving are reached.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "ipc/line_reader.h"

namespace {

// Lines as the reader must give them, and whether one was too long.
std::vector<std::string_view> expectedLines(std::string_view bytes, size_t maxSize, bool* tooLong) {
  std::vector<std::string_view> lines;
  *tooLong = false;
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    std::string_view line = bytes.substr(0, nl);
    // The line and its line feed must fit; a last line without one must
    // leave room to see the end of the input.
    if (line.size() >= maxSize) {
      *tooLong = true;
      break;
    }
    bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t maxSize = size_t{1} << (1 + data[0] % 12);  // 2 bytes to 4 KiB
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const int fd = ::memfd_create("lines", MFD_CLOEXEC);
  fuzz::Check(fd >= 0, "memfd_create");
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    fuzz::Check(n > 0, "write");
    at += static_cast<size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);

  bool tooLong = false;
  const std::vector<std::string_view> want = expectedLines(bytes, maxSize, &tooLong);
  ipc::LineReader reader(fd, -1, maxSize);
  size_t got = 0;
  while (std::optional<std::string_view> line = reader.Next()) {
    fuzz::Check(got < want.size() && *line == want[got], "the lines of a plain split", bytes);
    ++got;
  }
  ::close(fd);
  fuzz::Check(got == want.size(), "every line", bytes);
  fuzz::Check(reader.EndReason() == (tooLong ? "line too long" : ""), "why the stream ended",
              bytes);
  return 0;
}

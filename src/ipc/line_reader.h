#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ipc {

// Splits a byte stream into lines at line feeds. The buffer starts small and
// doubles up to a hard limit; a line that does not fit ends the stream.
class LineReader {
 public:
  static constexpr size_t kInitialSize = 64 * 1024;
  static constexpr size_t kMaxSize = 64 * 1024 * 1024;

  // Reads from `fd`; a readable `wakeFd` (or -1 for none) stops the reader.
  LineReader(int fd, int wakeFd, size_t maxSize = kMaxSize);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next non-empty line without its line feed and trailing carriage return,
  // valid until the next call; nullopt once the stream has ended.
  std::optional<std::string_view> Next();

  // Why the stream ended: empty for end of input, otherwise a description.
  std::string_view EndReason() const { return endReason_; }

 private:
  bool fill();

  int fd_;
  int wakeFd_;
  size_t maxSize_;
  char* buf_ = nullptr;
  size_t cap_ = 0;
  size_t start_ = 0;  // first unconsumed byte
  size_t scan_ = 0;   // bytes before this offset hold no line feed
  size_t end_ = 0;    // one past the last byte read
  bool eof_ = false;
  std::string_view endReason_;
};

}  // namespace ipc

#include "ipc/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ipc {

LineReader::LineReader(int fd, int wakeFd, size_t maxSize)
    : fd_(fd), wakeFd_(wakeFd), maxSize_(maxSize), cap_(std::min(kInitialSize, maxSize)) {
  // malloc/realloc rather than a vector: growing a large block is then a
  // remapping, not a copy, which keeps a huge line's peak memory low.
  buf_ = static_cast<char*>(std::malloc(cap_));
  if (buf_ == nullptr) throw std::bad_alloc();
}

LineReader::~LineReader() {
  std::free(buf_);
}

std::optional<std::string_view> LineReader::Next() {
  for (;;) {
    if (const void* nl = std::memchr(buf_ + scan_, '\n', end_ - scan_)) {
      size_t lineEnd = static_cast<const char*>(nl) - buf_;
      std::string_view line(buf_ + start_, lineEnd - start_);
      start_ = scan_ = lineEnd + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) continue;
      return line;
    }
    scan_ = end_;
    if (eof_) {
      // A last line without its line feed is still delivered.
      if (start_ == end_) return std::nullopt;
      std::string_view line(buf_ + start_, end_ - start_);
      start_ = scan_ = end_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (!fill()) {
      start_ = scan_ = end_;
      return std::nullopt;
    }
  }
}

// Makes room and reads once. False when the stream is over for good.
bool LineReader::fill() {
  if (start_ > 0 && end_ == cap_) {
    std::memmove(buf_, buf_ + start_, end_ - start_);
    end_ -= start_;
    scan_ -= start_;
    start_ = 0;
  }
  if (end_ == cap_) {
    if (cap_ >= maxSize_) {
      endReason_ = "line too long";
      return false;
    }
    size_t next = std::min(cap_ * 2, maxSize_);
    char* grown = static_cast<char*>(std::realloc(buf_, next));
    if (grown == nullptr) {
      endReason_ = "out of memory";
      return false;
    }
    buf_ = grown;
    cap_ = next;
  }
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int n = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      endReason_ = "poll failed";
      return false;
    }
    if (wakeFd_ >= 0 && fds[1].revents != 0) {
      endReason_ = "closed";
      return false;
    }
    ssize_t got = ::read(fd_, buf_ + end_, cap_ - end_);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      endReason_ = "read failed";
      return false;
    }
    if (got == 0) {
      eof_ = true;
      return true;
    }
    end_ += static_cast<size_t>(got);
    return true;
  }
}

}  // namespace ipc

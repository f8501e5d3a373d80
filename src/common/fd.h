#pragma once
// A file descriptor closed on every way out of the scope that owns it.

#include <unistd.h>

namespace qv {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The descriptor, or a negative number when opening it failed.
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace qv

#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace browsertest {

// A page served over loopback HTTP whose answer is held back until the test
// lets it go, so that a navigation to it is in progress for as long as the
// test needs. Other paths are answered 404 at once.
class HeldPage {
 public:
  explicit HeldPage(std::string title);
  // Lets the page go, then stops serving.
  ~HeldPage();
  HeldPage(const HeldPage&) = delete;
  HeldPage& operator=(const HeldPage&) = delete;

  std::string Url() const;
  // Waits until the browser asks for the page; false when it did not within
  // a generous bound.
  bool WaitRequested();
  // Sends the page to every request for it, now and later.
  void Release();

 private:
  void accept();
  void serve(int fd);

  const std::string title_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable changed_;
  bool requested_ = false;
  bool released_ = false;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace browsertest

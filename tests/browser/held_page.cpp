/*
 * Serves one page on a loopback port and holds the answer until it is released. An acceptor thread
 * gives each connection a thread of its own, which reads the request head, reports the request and
 * then sleeps until release. The flags and the list of connection threads are shared under one
 * mutex, and a single condition variable announces changes in both directions. Destruction
 * releases held answers first and then joins the threads.
 */
#include "held_page.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace browsertest {

HeldPage::HeldPage(std::string title) : title_(std::move(title)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one, and getsockname then
  // reads it back for Url.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket is already listening and the members it uses are set.
  acceptor_ = std::thread([this] { accept(); });
}

HeldPage::~HeldPage() {
  {
    std::lock_guard lock(mu_);
    // Stopping alone would not wake a held connection, whose wait checks only released_; the join
    // below would then never return.
    released_ = true;
    stopping_ = true;
  }
  changed_.notify_all();
  // The acceptor is joined first because it adds to connections_; after that the list can be
  // walked without the lock.
  acceptor_.join();
  for (auto& t : connections_) t.join();
  ::close(listener_);
}

std::string HeldPage::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/held";
}

bool HeldPage::WaitRequested() {
  std::unique_lock lock(mu_);
  // requested_ is never reset, so this returns at once after the first request.
  return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return requested_; });
}

void HeldPage::Release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  changed_.notify_all();
}

void HeldPage::accept() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    // Polled in short steps so that the destructor is noticed.
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void HeldPage::serve(int fd) {
  // The request head; the browser sends no body with a GET.
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 50);
    {
      std::lock_guard lock(mu_);
      // Checked after every poll, so a connection that sends nothing cannot hold up the
      // destructor.
      if (stopping_) break;
    }
    if (ready <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  std::string response;
  // The space after the path makes the match exact: "/held?x" gets the 404.
  if (head.rfind("GET /held ", 0) == 0) {
    std::unique_lock lock(mu_);
    requested_ = true;
    changed_.notify_all();
    // The wait gives up the mutex while it sleeps, so Release and other connections can go on.
    changed_.wait(lock, [this] { return released_; });
    const std::string body = "<!doctype html><html><head><title>" + title_ +
                             "</title></head><body><p>" + title_ + "</p></body></html>";
    response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  } else if (!head.empty()) {
    response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  for (size_t sent = 0; sent < response.size();) {
    ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace browsertest

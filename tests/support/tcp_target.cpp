#include "support/tcp_target.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

TcpTarget::TcpTarget() {
  if (::pipe(wake_) != 0) throw std::runtime_error("pipe failed");
  open_listener();
}

TcpTarget::~TcpTarget() {
  close_listener();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TcpTarget::open_listener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, SOMAXCONN) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void TcpTarget::close_listener() {
  if (fd_ < 0) return;
  const char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  acceptor_.join();
  char drain = 0;
  (void)!::read(wake_[0], &drain, 1);
  ::close(fd_);
  fd_ = -1;
}

void TcpTarget::accept_loop() {
  // Accepting keeps the backlog empty, so any number of probes find the target up.
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  while (::poll(fds, 2, -1) >= 0 && (fds[1].revents & POLLIN) == 0) {
    for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
      ::close(client);
  }
}

void TcpTarget::set_up(bool up) {
  std::lock_guard lock(mutex_);
  if (up && fd_ < 0) {
    open_listener();
  } else if (!up) {
    close_listener();
  }
}

bool TcpTarget::is_up() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

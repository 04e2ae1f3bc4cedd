#include "support/tcp_target.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

TcpTarget::TcpTarget() { open_listener(); }

TcpTarget::~TcpTarget() {
  if (fd_ >= 0) ::close(fd_);
}

void TcpTarget::open_listener() {
  // A listening socket completes the handshake in the kernel, so nobody has to accept:
  // the probe connects and closes, which is all it needs.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, 1024) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

void TcpTarget::set_up(bool up) {
  std::lock_guard lock(mutex_);
  if (up && fd_ < 0) {
    open_listener();
  } else if (!up && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool TcpTarget::is_up() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

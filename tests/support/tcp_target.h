#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

// A connectivity target on 127.0.0.1: a listening TCP socket on a port the OS picks that
// accepts and drops connections. set_up(false) closes the listener, so connections are
// refused ("offline"); set_up(true) listens again on the same port.
class TcpTarget {
 public:
  TcpTarget();
  ~TcpTarget();
  TcpTarget(const TcpTarget&) = delete;
  TcpTarget& operator=(const TcpTarget&) = delete;

  std::uint16_t port() const { return port_; }
  void set_up(bool up);
  bool is_up() const;

 private:
  void open_listener();
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

#pragma once

#include <cstdint>
#include <mutex>
#include <thread>

// A connectivity target on 127.0.0.1: a listening TCP socket on a port the OS picks, whose
// thread accepts every connection and closes it at once. set_up(false) closes the
// listener, so connections are refused ("offline"); set_up(true) listens again on the
// same port.
class TcpTarget {
 public:
  // Throws std::runtime_error when no loopback port can be opened.
  TcpTarget();
  ~TcpTarget();
  TcpTarget(const TcpTarget&) = delete;
  TcpTarget& operator=(const TcpTarget&) = delete;

  std::uint16_t port() const { return port_; }
  // Opens or closes the listener. Throws std::runtime_error when the port cannot be
  // opened again.
  void set_up(bool up);
  bool is_up() const;

 private:
  void open_listener();
  void close_listener();
  void accept_loop();

  mutable std::mutex mutex_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};  // a pipe that ends the accept thread's poll
  std::uint16_t port_ = 0;
  std::thread acceptor_;
};

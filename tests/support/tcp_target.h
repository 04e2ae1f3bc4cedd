#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace morvanta {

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
  struct Listener;  // the listening socket and the thread that accepts on it
  void open_listener();

  mutable std::mutex mutex_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Listener> listener_;  // null while the target is down
};

}  // namespace morvanta

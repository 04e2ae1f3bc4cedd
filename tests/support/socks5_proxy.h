#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvanta {

// A scripted SOCKS5 proxy (RFC 1928, RFC 1929) on 127.0.0.1 for tests, on a port the OS
// picks and one thread of its own. By default it serves as a real proxy does: it takes
// "no authentication", or only username and password when the script names credentials,
// connects to the destination asked for (a name through the script's `names`) and relays
// octets both ways. A script can make it answer any step with octets of its own, hang up,
// fall silent, or refuse CONNECT with a reply code, as hostile and broken proxies do.
//
//   ScriptedProxy proxy;                                  // a proxy that works
//   ProxyScript script;
//   script.credentials = {{"anna", "s3cret"}};
//   script.names["mx.example.test"] = "127.0.0.1";
//   proxy.set_script(script);
//   settings.proxies = {{"127.0.0.1", proxy.port(), true, "anna", "s3cret"}};

// How the proxy answers one connection.
struct ProxyScript {
  enum class Step { greeting, auth, connect };

  // The user name and password it requires; none: it takes "no authentication".
  std::optional<std::pair<std::string, std::string>> credentials;
  // Octets sent in place of the proper reply at a step, exactly as given.
  std::map<Step, std::string> raw_reply;
  // At this step the proxy reads the request and closes without a reply.
  std::optional<Step> hang_up_at;
  // At this step the proxy reads the request and says nothing more.
  std::optional<Step> silent_at;
  // CONNECT is answered with this reply code (RFC 1928 section 6) without connecting;
  // the reply carries an IPv4 bound address of zeros.
  std::optional<std::uint8_t> connect_code;
  // Names for CONNECT by name (address type 3), to the address to connect to; names not
  // listed are answered "host unreachable" (4).
  std::map<std::string, std::string> names;
};

// One CONNECT request that the proxy received.
struct ProxyRequest {
  std::uint8_t address_type = 0;  // 1 IPv4, 3 name, 4 IPv6
  std::string host;               // the address in text form, or the name
  std::uint16_t port = 0;
};

class ScriptedProxy {
 public:
  // Throws std::runtime_error when no loopback port can be opened.
  explicit ScriptedProxy(ProxyScript script = {});
  // Stops serving and closes every socket; waits for the thread.
  ~ScriptedProxy();
  ScriptedProxy(const ScriptedProxy&) = delete;
  ScriptedProxy& operator=(const ScriptedProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // From now on, new connections follow `script`.
  void set_script(ProxyScript script);
  // Down: the listener closes (connections are refused) and every connection under way is
  // reset, as when the proxy's process dies; up: it listens again on the same port.
  void set_up(bool up);

  // What it saw so far: the connections accepted, the user names and passwords offered,
  // and the CONNECT requests.
  std::size_t connections() const;
  std::vector<std::pair<std::string, std::string>> credentials_seen() const;
  std::vector<ProxyRequest> requests() const;

 private:
  struct Impl;
  friend struct Impl;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  ProxyScript script_;
  std::size_t connections_ = 0;
  std::vector<std::pair<std::string, std::string>> credentials_;
  std::vector<ProxyRequest> requests_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace morvanta

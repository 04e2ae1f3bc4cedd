#include "support/temp_resolv_conf.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace {

// Where nothing listens for UDP on loopback: queries to it fail at once.
constexpr std::uint16_t kDiscardPort = 9;

std::string loopback_conf(std::uint16_t dns_port) {
  // c-ares 1.18 itself drops a nameserver entry that carries a port; query_mx_system
  // reads such entries from an explicit resolv.conf and applies them to its channel.
  return "nameserver 127.0.0.1:" + std::to_string(dns_port == 0 ? kDiscardPort : dns_port) +
         "\noptions timeout:1 attempts:1\n";
}

}  // namespace

TempResolvConf::TempResolvConf(std::uint16_t dns_port)
    : TempResolvConf(Text{loopback_conf(dns_port)}) {}

TempResolvConf TempResolvConf::holding(const std::string& text) {
  return TempResolvConf(Text{text});
}

TempResolvConf::TempResolvConf(const Text& contents) {
  std::string path = (std::filesystem::temp_directory_path() / "morvanta-resolv-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("cannot make a temporary resolv.conf");
  ::close(fd);
  path_ = std::move(path);
  std::ofstream(path_, std::ios::binary) << contents.text;
}

TempResolvConf::TempResolvConf(TempResolvConf&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TempResolvConf::~TempResolvConf() {
  if (!path_.empty()) std::remove(path_.c_str());
}

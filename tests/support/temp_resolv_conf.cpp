#include "support/temp_resolv_conf.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "support/scratch_folder.h"

namespace morvanta {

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
  try {
    folder_ = make_scratch_folder("morvanta-resolv-");
  } catch (const std::filesystem::filesystem_error&) {
    throw std::runtime_error("cannot make a temporary resolv.conf");
  }
  path_ = (folder_ / "resolv.conf").string();
  std::ofstream file(folder_ / "resolv.conf", std::ios::binary);
  file << contents.text;
  if (!file.flush()) throw std::runtime_error("cannot write a temporary resolv.conf");
}

TempResolvConf::TempResolvConf(TempResolvConf&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), path_(std::exchange(other.path_, {})) {}

TempResolvConf::~TempResolvConf() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace morvanta

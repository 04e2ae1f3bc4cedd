#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace morvanta {

// A resolv.conf in a fresh folder of its own under the temporary folder, for the fallback query of
// the verifier (VerifierSettings::system_resolv_conf); the folder is removed with the object.
//
//   const TempResolvConf conf(dns.port());
//   VerifierSettings settings = loopback_settings(target.port(), conf.path());
class TempResolvConf {
 public:
  // Names the nameserver 127.0.0.1:dns_port (0: the discard port 9, where nothing answers
  // on UDP, so queries fail fast), with one try of one second. Throws std::runtime_error
  // when the file cannot be made.
  explicit TempResolvConf(std::uint16_t dns_port = 0);
  // Holds `text` exactly. Throws as the other constructor.
  static TempResolvConf holding(const std::string& text);
  ~TempResolvConf();
  TempResolvConf(TempResolvConf&& other) noexcept;
  TempResolvConf& operator=(TempResolvConf&&) = delete;
  TempResolvConf(const TempResolvConf&) = delete;
  TempResolvConf& operator=(const TempResolvConf&) = delete;

  // Returns the file's path.
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  struct Text {  // the file's contents, apart from the port constructor
    std::string text;
  };
  explicit TempResolvConf(const Text& contents);

  std::filesystem::path folder_;
  std::string path_;
};

}  // namespace morvanta

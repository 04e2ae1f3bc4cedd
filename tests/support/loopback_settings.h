#pragma once

#include <cstdint>
#include <string>

#include "verifier/settings.h"

namespace morvanta {

// Settings that keep every part of the verifier on loopback with short time-outs: the
// resolvers, the fallback resolver configuration, the SMTP ports, the HELO name and the
// connectivity probe all point at servers the test started. Never the public defaults.
//
// `resolv_conf` is the path of a resolv.conf file the test wrote (see TempResolvConf).
VerifierSettings loopback_settings(std::uint16_t probe_port, const std::string& resolv_conf);

}  // namespace morvanta

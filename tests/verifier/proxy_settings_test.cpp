#include "verifier/proxy_settings.h"

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace morvanta {

namespace {

// The proxy URLs that curl and most tools take, and what each gives; bad ones fail with a
// reason that never holds the password.
struct UrlCase {
  const char* url;
  std::optional<ProxySettings> proxy;
  const char* display;  // or, for bad input, a word of the reason
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

class ProxyUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ProxyUrl, ParsesAsCurlDoes) {
  const UrlCase& c = GetParam();
  std::string error;
  const auto proxy = parse_proxy_url(c.url, error);
  EXPECT_EQ(proxy, c.proxy);
  if (proxy) {
    EXPECT_EQ(proxy_display(*proxy), c.display);
    const std::string redacted = proxy_redacted_url(*proxy);
    if (!proxy->password.empty()) {
      EXPECT_EQ(redacted.find(proxy->password), std::string::npos) << redacted;
      EXPECT_NE(redacted.find(":***@"), std::string::npos) << redacted;
    }
  } else {
    EXPECT_NE(error.find(c.display), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Socks5, ProxyUrl,
    ::testing::Values(
        UrlCase{"socks5://127.0.0.1", ProxySettings{"127.0.0.1", 1080, false, "", ""},
                "127.0.0.1:1080"},
        UrlCase{"socks5h://proxy.example.net:9050/",
                ProxySettings{"proxy.example.net", 9050, true, "", ""}, "proxy.example.net:9050"},
        UrlCase{"SOCKS5H://Proxy.example.net",
                ProxySettings{"Proxy.example.net", 1080, true, "", ""}, "Proxy.example.net:1080"},
        UrlCase{"socks5://anna:secret@127.0.0.1:1081",
                ProxySettings{"127.0.0.1", 1081, false, "anna", "secret"}, "127.0.0.1:1081"},
        UrlCase{"socks5://anna@127.0.0.1", ProxySettings{"127.0.0.1", 1080, false, "anna", ""},
                "127.0.0.1:1080"},
        // Percent-decoded; the user information ends at the last "@".
        UrlCase{"socks5://an%20na:s%40cr%3Aet%25@[::1]:1082",
                ProxySettings{"::1", 1082, false, "an na", "s@cr:et%"}, "[::1]:1082"},
        UrlCase{"socks5h://anna:p@ss@[::1]", ProxySettings{"::1", 1080, true, "anna", "p@ss"},
                "[::1]:1080"},
        UrlCase{"http://127.0.0.1:8080", std::nullopt, "socks5://"},
        UrlCase{"socks4://127.0.0.1", std::nullopt, "socks5://"},
        UrlCase{"127.0.0.1:1080", std::nullopt, "socks5://"},
        UrlCase{"socks5://", std::nullopt, "host"},
        UrlCase{"socks5://anna:secret@", std::nullopt, "host"},
        UrlCase{"socks5://127.0.0.1:0", std::nullopt, "port"},
        UrlCase{"socks5://127.0.0.1:65536", std::nullopt, "port"},
        UrlCase{"socks5://127.0.0.1:", std::nullopt, "port"},
        UrlCase{"socks5://127.0.0.1:10x", std::nullopt, "port"},
        UrlCase{"socks5://127.0.0.1/path", std::nullopt, "path"},
        UrlCase{"socks5://[::1", std::nullopt, "bracket"},
        UrlCase{"socks5://[127.0.0.1]", std::nullopt, "IPv6"},
        UrlCase{"socks5://::1", std::nullopt, "host"},
        UrlCase{"socks5://ho st", std::nullopt, "host"},
        UrlCase{"socks5://anna:secret%zz@host", std::nullopt, "%-escape"},
        UrlCase{"socks5://anna:secret%2@host", std::nullopt, "%-escape"},
        UrlCase{"socks5://:secret@host", std::nullopt, "user name"}),
    [](const auto& test) {
      std::string name;
      for (const char c : std::string(test.param.url))
        name += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
      return name + "_" + std::to_string(test.index);
    });

TEST(ProxyRedactedUrl, ShowsEverythingButThePassword) {
  EXPECT_EQ(proxy_redacted_url({"127.0.0.1", 1080, true, "anna", "secret"}),
            "socks5h://anna:***@127.0.0.1:1080");
  EXPECT_EQ(proxy_redacted_url({"::1", 1081, false, "", ""}), "socks5://[::1]:1081");
}

}  // namespace

}  // namespace morvanta

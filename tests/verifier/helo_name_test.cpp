#include "verifier/helo_name.h"

#include <string>

#include <gtest/gtest.h>

namespace morvanta {

namespace {

// What the host's lookups found, and the name that HELO then carries.
struct HeloCase {
  const char* label;
  std::string fqdn;
  std::string ipv4;
  std::string helo;
};

void PrintTo(const HeloCase& c, std::ostream* out) { *out << c.label; }

class HeloName : public ::testing::TestWithParam<HeloCase> {};

TEST_P(HeloName, FollowsTheRule) {
  EXPECT_EQ(choose_helo_name(GetParam().fqdn, GetParam().ipv4), GetParam().helo);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, HeloName,
    ::testing::Values(
        HeloCase{"QualifiedName", "mail.example.org", "192.0.2.7", "mail.example.org"},
        HeloCase{"QualifiedNameWithoutAddress", "mail.example.org", "", "mail.example.org"},
        // A name without a dot is no domain: the address literal of RFC 5321 section 4.1.3.
        HeloCase{"BareHostName", "workstation", "192.0.2.7", "[192.0.2.7]"},
        HeloCase{"BareHostNameWithoutAddress", "workstation", "", "[127.0.0.1]"},
        HeloCase{"NoHostName", "", "", "[127.0.0.1]"},
        // A name that would end or split the command line is not sent.
        HeloCase{"NameWithSpace", "mail .example.org", "192.0.2.7", "[192.0.2.7]"},
        HeloCase{"NameWithLineEnd", "mail.example.org\r\nrset", "192.0.2.7", "[192.0.2.7]"},
        HeloCase{"NameWithTab", "mail.example\t.org", "", "[127.0.0.1]"},
        HeloCase{"NameWithDelete", "mail.example.org\x7f", "192.0.2.7", "[192.0.2.7]"}),
    [](const auto& test) { return std::string(test.param.label); });

TEST(HeloName, SettingsNameComesFirst) {
  VerifierSettings settings;
  settings.helo_name = "probe.example.test";
  EXPECT_EQ(helo_name_for(settings), "probe.example.test");
  settings.helo_name.clear();
  EXPECT_EQ(helo_name_for(settings), local_helo_name());
  EXPECT_FALSE(local_helo_name().empty());
}

}  // namespace

}  // namespace morvanta

#pragma once

#include <span>
#include <string_view>

namespace morvanta {

// The domain lists of data/, compiled into the programs at build time (the sources that
// define these functions are generated from the files). Each returns lower-case domains
// that live as long as the program; none fails.

// Throwaway-mail domains (data/disposable-domains.txt), sorted in byte order, distinct.
std::span<const std::string_view> disposable_domains();
// Free-mail provider domains (data/free-email-domains.txt), sorted in byte order, distinct.
std::span<const std::string_view> free_email_domains();
// The most used free-mail domains (data/common-free-domains.txt), most used first.
std::span<const std::string_view> common_free_domains();

}  // namespace morvanta

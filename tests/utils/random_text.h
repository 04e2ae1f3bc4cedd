/*
 * Builds test input by gluing randomly picked fragments together until the requested size is
 * reached. The caller owns the generator and each pick advances it, so a text depends on the seed
 * and on the draws made before it. Fragments are appended whole, which lets neighbours combine
 * into longer addresses or broken byte sequences that no single fragment holds.
 */
#pragma once

#include <random>
#include <string>
#include <vector>

namespace morvanta {

// Returns a text of about length bytes drawn from the characters that matter to the
// address pattern, weighted so that addresses, near-addresses and their boundaries all
// turn up often: local-part and domain characters, "@" and "@@", dots and hyphens, a
// non-ASCII letter, ill-formed bytes and NUL.
inline std::string random_address_text(std::mt19937& rng, std::size_t length) {
  // Repeating an entry is what gives it weight: "." and "@" stand here twice, so each is picked
  // twice as often as "a". The NUL is built with a count because a plain "\0" literal would
  // convert to an empty string and add nothing.
  static const std::vector<std::string> pieces = {"a",
                                                  "b",
                                                  "Z",
                                                  "q",
                                                  "0",
                                                  "7",
                                                  ".",
                                                  ".",
                                                  "-",
                                                  "_",
                                                  "%",
                                                  "+",
                                                  "@",
                                                  "@",
                                                  " ",
                                                  ",",
                                                  "<",
                                                  ">",
                                                  "\n",
                                                  "\t",
                                                  "\"",
                                                  "co",
                                                  "com",
                                                  "org",
                                                  "x.y",
                                                  "a.a",
                                                  "\xC3\xA9",
                                                  "\xFF",
                                                  "\x80",
                                                  std::string(1, '\0'),
                                                  "user@example.com",
                                                  "@@",
                                                  ".-",
                                                  "a@b.c",
                                                  "1@2.3"};
  // Both ends of this distribution are inclusive, hence the minus one; without it a pick could
  // index one past the last fragment.
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string text;
  while (text.size() < length) text += pieces[pick(rng)];
  return text;
}

}  // namespace morvanta

// Writes a deterministic benchmark corpus: the same arguments give the same bytes on
// every machine (its own random generator, no library distributions).
//
//   corpus_gen prose|csv|adversarial|run|overlong|ats BYTES PATH [POOL]
//   corpus_gen distinct COUNT PATH
//
// prose: paragraphs of English-like sentences with addresses in the usual dress (plain,
// in angle brackets, before a full stop, after "mailto:") and near-misses (handles,
// version numbers, one-letter and digit-ending labels, non-ASCII names). csv: a contact
// list with quoted and unquoted fields. adversarial: the shapes that make scanners work
// hardest. run: one unbroken run of local-part characters between two addresses, the
// worst case for a reader that must carry undecided text from block to block. Addresses
// come from a pool of POOL distinct ones (default 200000). overlong: one address before
// and one after a single "address" of BYTES letters and "@ok.test", far longer than any
// address can be. ats: one address before and one after BYTES of "@", with no separator
// anywhere. distinct: COUNT distinct addresses, one a line, in the pool's shapes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace morvanta;

namespace {

// splitmix64: small, fast and fully specified.
class Random {
 public:
  // The seed is the whole state, so equal seeds replay the same draws. Each writer and the pool
  // start their own generator from a seed of their own, so building a larger pool does not move
  // the point where a writer's sequence begins.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The addition wraps modulo 2^64, which is well defined for unsigned integers. As the step is
    // odd, the state passes through all 2^64 values before it repeats.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Takes exactly one draw and gives 0 to n - 1; n must not be zero. The remainder is taken in 64
  // bits before the cast, so a narrower size_t gets the same result.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // The draw is 0 to 99, so chance(0) is never true and chance(100) always is.
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    // The list must not be empty, since its size is the divisor in below(). The reference points
    // into the list and lives only as long as the list does.
    return items[below(items.size())];
  }

 private:
  std::uint64_t state_;
};

// Order and length both matter: a word added or moved changes what later draws select, and so the
// generated text. Each word starts with a lower-case ASCII letter, which write_prose relies on to
// capitalise it by arithmetic.
const std::vector<std::string> kWords = {
    "the",      "of",       "and",     "to",       "in",       "is",      "that",    "for",
    "it",       "as",       "was",     "with",     "be",       "by",      "on",      "not",
    "he",       "this",     "are",     "or",       "his",      "from",    "at",      "which",
    "but",      "have",     "an",      "had",      "they",     "you",     "were",    "their",
    "one",      "all",      "we",      "can",      "her",      "has",     "there",   "been",
    "if",       "more",     "when",    "will",     "would",    "who",     "so",      "no",
    "meeting",  "project",  "report",  "quarter",  "budget",   "team",    "review",  "client",
    "schedule", "contract", "invoice", "delivery", "customer", "support", "office",  "market",
    "please",   "contact",  "regards", "thanks",   "attached", "update",  "details", "question",
    "request",  "proposal", "agenda",  "minutes",  "summary",  "draft",   "final",   "version",
    "research", "analysis", "results", "approach", "strategy", "growth",  "revenue", "product",
    "service",  "network",  "system",  "process",  "quality",  "design",  "feature", "release"};
// Non-ASCII text is spelled as UTF-8 bytes, so it does not depend on the encoding of the source. A
// hex escape swallows every hex digit after it, so a following letter from a to f would need a
// split literal. No entry holds a comma or a quote, which lets write_csv use one as a bare field.
const std::vector<std::string> kNoise = {"e.g.",
                                         "i.e.",
                                         "U.S.",
                                         "3.14",
                                         "v1.2.3",
                                         "10.0.0.1",
                                         "@handle",
                                         "@team",
                                         "caf\xC3\xA9",
                                         "na\xC3\xAFve",
                                         "Z\xC3\xBCrich",
                                         "S\xC3\xA3o",
                                         "C++",
                                         "50%",
                                         "a-b-c",
                                         "x@localhost",
                                         "a@b.c",
                                         "ops@host.com2",
                                         "foo@bar",
                                         "2024-06-11",
                                         "well-known",
                                         "re:",
                                         "https://www.example.com/a.b",
                                         "\xE2\x80\x94",
                                         "state-of-the-art",
                                         "node.js",
                                         "@",
                                         "@@",
                                         "name_at_domain.com"};
const std::vector<std::string> kFirst = {
    "john",  "mary",   "ann",    "peter", "li",    "maria", "ahmed", "olga",   "chen",
    "sara",  "tom",    "nina",   "omar",  "laura", "ivan",  "yuki",  "grace",  "paul",
    "eva",   "lucas",  "fatima", "noah",  "emma",  "raj",   "sofia", "daniel", "mei",
    "jonas", "amelia", "kofi",   "hana",  "marco", "leila", "erik",  "zoe",    "sam"};
const std::vector<std::string> kLast = {
    "smith", "jones",   "garcia",  "muller", "rossi",  "tanaka", "kim",    "nguyen",  "silva",
    "brown", "wilson",  "novak",   "kowal",  "haddad", "okafor", "dubois", "larsen",  "costa",
    "patel", "ivanova", "schmidt", "moreau", "berg",   "santos", "lopez",  "fischer", "weber"};
const std::vector<std::string> kDomains = {
    "example.com",       "mail.example.org",  "corp-mail.net",
    "uni-research.edu",  "post.co.uk",        "web.de",
    "example.io",        "sales.example.com", "firma.example.ch",
    "mx1.provider.info", "shop-online.biz",   "alpha.beta.gamma.org"};

// The pool of distinct addresses, in several common shapes.
std::vector<std::string> make_pool(std::size_t count) {
  // With a fixed seed and no draw that depends on count, a smaller pool is exactly the beginning
  // of a larger one.
  Random random(42);
  std::vector<std::string> pool;
  pool.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& first = random.pick(kFirst);
    const std::string& last = random.pick(kLast);
    std::string local;
    switch (random.below(6)) {
      case 0:
        local = first + "." + last;
        break;
      case 1:
        local = first.substr(0, 1) + last;
        break;
      case 2:
        local = first + "_" + last;
        break;
      case 3:
        local = first + "+news";
        break;
      case 4:
        local = (random.chance(50) ? "Info" : "sales-team");
        break;
      default:
        local = first;
        break;
    }
    // No name piece contains a digit, so the digits before the "@" are exactly i. A name such as
    // "sam1" would break this: with i = 2 it gives "sam12", the same as "sam" with i = 12.
    local += std::to_string(i);  // keeps the pool's members distinct
    pool.push_back(local + "@" + random.pick(kDomains));
  }
  return pool;
}

// Buffered output to the file; stops the program on a write error.
class Output {
 public:
  // Binary mode keeps "\n" and "\r\n" as they are on Windows too, so written() agrees with the
  // size of the file. An existing file is emptied.
  explicit Output(const char* path) : file_(std::fopen(path, "wb")) {
    if (!file_) {
      std::perror(path);
      std::exit(1);
    }
    // put() appends first and flushes afterwards, so the buffer can pass kChunk by nearly one
    // piece. The extra room takes that overshoot without a reallocation when pieces are small; a
    // longer overshoot just makes the string grow.
    buffer_.reserve(kChunk + 4096);
  }
  // A copy would hold the same FILE pointer and close it a second time, so the writers take the
  // object by reference.
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    flush();
    // The C library may still hold data of its own, so a full disk can show up only here. This
    // runs after main has chosen its return value, and the exit call turns that 0 into a failure
    // status.
    if (std::fclose(file_) != 0) {
      std::perror("close");
      std::exit(1);
    }
  }
  void put(std::string_view text) {
    buffer_.append(text);
    // Counted when accepted, not when flushed, because the writers' loops compare written() with
    // the wanted size while up to a chunk is still in the buffer.
    written_ += text.size();
    if (buffer_.size() >= kChunk) flush();
  }
  std::uint64_t written() const { return written_; }

 private:
  static constexpr std::size_t kChunk = 1 << 20;
  void flush() {
    // A short count from fwrite is an error here, not a cue to retry. std::exit does not destroy
    // main's Output, so the destructor does not try the same write again.
    if (!buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      std::perror("write");
      std::exit(1);
    }
    buffer_.clear();
  }
  std::FILE* file_;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

void write_prose(Output& out, std::uint64_t bytes, const std::vector<std::string>& pool) {
  Random random(1);
  // The size is checked only between paragraphs, so the text ends with a complete one and usually
  // runs somewhat past bytes. Zero bytes gives an empty file.
  while (out.written() < bytes) {
    // 3 to 7 sentences, each of 8 to 20 words.
    const std::size_t sentences = 3 + random.below(5);
    for (std::size_t s = 0; s < sentences; ++s) {
      const std::size_t words = 8 + random.below(13);
      for (std::size_t w = 0; w < words; ++w) {
        std::string word = random.pick(kWords);
        // Done before the roll below, so an address or a noise item that replaces the first word
        // keeps its own case.
        if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        // Out of 1000, rolls 0 to 24 give an address (2.5%), 25 to 44 a noise item (2%), and the
        // rest keep the word. That is about one address in 40 words.
        const std::size_t roll = random.below(1000);
        if (roll < 25) {  // an address, in one of its usual dresses
          const std::string& address = random.pick(pool);
          // Rolls 3 and 4 both fall to the default, so a bare address is twice as likely as any
          // one of the other forms.
          switch (random.below(5)) {
            case 0:
              word = "<" + address + ">";
              break;
            case 1:
              word = "(" + address + ")";
              break;
            case 2:
              word = "mailto:" + address;
              break;
            default:
              word = address;
              break;
          }
        } else if (roll < 45) {
          word = random.pick(kNoise);
        }
        out.put(word);
        // The last word gets no separator, so the sentence mark follows it directly; this is how
        // an address comes to stand right before a full stop.
        out.put(w + 1 == words ? "" : (random.chance(8) ? ", " : " "));
      }
      out.put(random.chance(80) ? ". " : (random.chance(50) ? "! " : "? "));
    }
    out.put("\n\n");
  }
}

void write_csv(Output& out, std::uint64_t bytes, const std::vector<std::string>& pool) {
  Random random(2);
  out.put("id,first_name,last_name,email,phone,company,notes\r\n");
  // The header counts towards the size: it is 51 bytes, so a request of 51 or less yields the
  // header alone. Rows are written whole, so the file may run past bytes.
  for (std::uint64_t id = 1; out.written() < bytes; ++id) {
    const std::string& address = random.pick(pool);
    const bool quoted = random.chance(40);
    // One choice per row: names, address and company are all quoted or all bare, while id and
    // phone stay bare. None of the quoted values contains a comma or a quote, so both forms are
    // valid and no escaping is needed.
    const std::string q = quoted ? "\"" : "";
    out.put(std::to_string(id) + "," + q + random.pick(kFirst) + q + "," + q + random.pick(kLast) +
            q + "," + q + address + q + ",+1-555-" + std::to_string(1000 + random.below(9000)) +
            "," + q + random.pick(kWords) + " " + random.pick(kWords) + " Ltd" + q + ",");
    // A quarter of the notes are a quoted phrase with a second address inside it, a quarter a
    // noise item, and half are empty.
    switch (random.below(4)) {
      case 0:
        out.put("\"also " + random.pick(pool) + "; ask for " + random.pick(kFirst) + "\"");
        break;
      case 1:
        out.put(random.pick(kNoise));
        break;
      default:
        break;
    }
    out.put("\r\n");
  }
}

void write_adversarial(Output& out, std::uint64_t bytes, const std::vector<std::string>& pool) {
  Random random(3);
  const std::string local_chars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._%+-";
  const std::string domain_chars = "abcdefghijklmnopqrstuvwxyz0123456789.-";
  // Every character costs one draw from the shared generator, so changing a length shifts all the
  // shapes after it. Dots may come out first, last or doubled.
  auto run = [&](const std::string& chars, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += chars[random.below(chars.size())];
    return text;
  };
  // dotted(3) gives "a.a.a.", so the text always ends in a dot, including right before the "@" in
  // the case that uses it.
  auto dotted = [&](std::size_t pairs) {
    std::string text;
    for (std::size_t i = 0; i < pairs; ++i) text += "a.";
    return text;
  };
  while (out.written() < bytes) {
    switch (random.below(12)) {
      case 0:
        out.put(run(local_chars, 50 + random.below(350)));
        break;  // no "@" at all
      case 1:
        out.put("@@" + run(local_chars, 3) + "@@@");
        break;
      case 2:
        out.put("--.." + random.pick(pool));
        break;  // dashes and dots before
      case 3:
        out.put(run(local_chars, 8) + "@b.c.d.e.f.g");
        break;  // one-letter labels
      case 4:
        out.put(run(local_chars, 8) + "@a1.b2.c3.com4");
        break;  // digit endings
      case 5:
        // 20 to 199 pairs a side, which is 40 to 398 characters on each side of the "@".
        out.put(dotted(20 + random.below(180)) + "@" + dotted(20 + random.below(180)));
        break;
      case 6:
        out.put("\xC3\xA9" + random.pick(pool) + "\xC3\xBC");
        break;  // non-ASCII around
      case 7:
        // The bytes FF and FE occur nowhere in valid UTF-8, and they touch the address with no
        // separator between.
        out.put("\xFF" + random.pick(pool) + "\xFE");
        break;  // ill-formed around
      case 8:
        out.put(random.pick(pool) + "@" + random.pick(pool) + "@" + random.pick(pool));
        break;
      case 9:
        out.put(run(local_chars, 100 + random.below(200)) + "@" +
                run(domain_chars, 100 + random.below(200)));
        break;
      case 10:
        out.put(random.pick(pool));
        break;
      default:
        out.put(random.chance(50) ? " " : "\n");
        break;
    }
    // Ends every shape with a space or a comma, so neighbouring shapes do not run into one
    // another.
    out.put(random.chance(70) ? " " : ",");
  }
}

void write_run(Output& out, std::uint64_t bytes) {
  const std::string first = "first@example.com ";
  const std::string last = " last@example.com";
  const std::string letters(1 << 16, 'a');
  out.put(first);
  // Room for the last address is kept back, so the file is exactly bytes long from 35 upwards. For
  // 100: 18 bytes of first, 100 - 17 - 18 = 65 letters, then 17 of last. Below 35 both addresses
  // are still written. The condition also keeps the unsigned subtraction in the body from
  // wrapping.
  while (out.written() + last.size() < bytes) {
    const std::uint64_t left = bytes - last.size() - out.written();
    out.put(std::string_view(letters).substr(
        0, static_cast<std::size_t>(std::min<std::uint64_t>(left, letters.size()))));
  }
  out.put(last);
}

void write_overlong(Output& out, std::uint64_t bytes) {
  const std::string letters(1 << 16, 'a');
  out.put("first@example.com\n");
  // Here bytes counts only the letters; the fixed text adds 44 more. As n is at least 1 and at
  // most left, the loop ends at exactly zero.
  for (std::uint64_t left = bytes; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, letters.size()));
    out.put(std::string_view(letters).substr(0, n));
    left -= n;
  }
  out.put("@ok.test\nlast@example.com\n");
}

void write_ats(Output& out, std::uint64_t bytes) {
  const std::string ats(1 << 16, '@');
  // No newline or space, unlike write_overlong: the run of "@" must touch both addresses. The file
  // is bytes + 33 long.
  out.put("first@example.com");
  for (std::uint64_t left = bytes; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, ats.size()));
    out.put(std::string_view(ats).substr(0, n));
    left -= n;
  }
  out.put("last@example.com");
}

// Each address once: the pool's shapes, kept apart by their number.
void write_distinct(Output& out, std::uint64_t count) {
  Random random(4);
  std::string line;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string& first = random.pick(kFirst);
    const std::string& last = random.pick(kLast);
    switch (random.below(4)) {
      case 0:
        line = first + "." + last;
        break;
      case 1:
        line = first.substr(0, 1) + last;
        break;
      case 2:
        line = first + "_" + last;
        break;
      default:
        line = first;
        break;
    }
    // The number makes the line unique as in make_pool, but nothing is kept in memory, so count
    // may be far larger than a pool could be.
    line += std::to_string(i);
    line += '@';
    line += random.pick(kDomains);
    line += '\n';
    out.put(line);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: corpus_gen prose|csv|adversarial|run|overlong|ats BYTES PATH [POOL]\n"
                 "       corpus_gen distinct COUNT PATH\n");
    return 2;
  }
  const std::string kind = argv[1];
  // The meaning depends on the kind: a count of addresses for distinct, the filler alone for
  // overlong and ats, the whole file for run, and a minimum for prose, csv and adversarial.
  const std::uint64_t bytes = std::strtoull(argv[2], nullptr, 10);
  // Lives until main returns, so each return below flushes and closes the file through the
  // destructor.
  Output out(argv[3]);
  // This kind and the next two return before the pool is built, as they take no address from it.
  if (kind == "distinct") {
    write_distinct(out, bytes);
    return 0;
  }
  if (kind == "overlong") {
    write_overlong(out, bytes);
    return 0;
  }
  if (kind == "ats") {
    write_ats(out, bytes);
    return 0;
  }
  const std::size_t pool_size = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 200000;
  const std::vector<std::string> pool = make_pool(pool_size);
  if (kind == "prose") {
    write_prose(out, bytes, pool);
  } else if (kind == "csv") {
    write_csv(out, bytes, pool);
  } else if (kind == "adversarial") {
    write_adversarial(out, bytes, pool);
  } else if (kind == "run") {
    write_run(out, bytes);
  } else {
    std::fprintf(stderr, "corpus_gen: unknown kind %s\n", kind.c_str());
    return 2;
  }
  return 0;
}

// Writes real-world-like PDF documents for the PDF import benchmark; the same arguments give
// the same bytes on every machine.
//
//   pdf_corpus_gen text|dense|a0|scanned|forms|damaged PATH
//
// text: 1,000 pages of a letter-size report, 60 lines of 10-point text with addresses.
// dense: 100 pages of 5-point text, 125 lines of 210 characters. a0: one A0 sheet of
// 3-point text, 1.3 million characters. scanned: 100 pages, each one full-page grey image
// of its own (150 dpi, no text). forms: 500 pages, each with a letterhead form that draws a
// logo form, and 20 filled-in form fields with their appearance streams. damaged: the
// scanned document with a cross-reference offset that points nowhere, so the reader
// rebuilds the table by scanning the whole file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pdf_maker.h"

using namespace morvanta;

namespace {

// splitmix64, as in corpus_gen.
class Random {
 public:
  // Equal seeds give equal sequences. Each document builder starts its own generator from a fixed
  // seed (1, 2 or 3), so a change to one document leaves the random values of the others as they
  // were.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // The state moves on by a fixed odd step that wraps at 64 bits; the shifts and multiplications
  // scramble only the copy in z.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be 0, as it is the divisor.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

// The number and order of the words shape the output, since line() picks by index. The words hold
// no parentheses or backslashes, so they can stand in a PDF string without escapes.
const std::vector<std::string> kWords = {
    "the", "of",   "and",  "to",    "in",      "is",     "that",    "for",    "it",
    "as",  "was",  "with", "be",    "by",      "on",     "not",     "this",   "are",
    "or",  "from", "at",   "which", "account", "office", "meeting", "report", "contact"};

// Returns a line of about width characters with an address now and then.
std::string line(Random& random, std::size_t width) {
  std::string out;
  while (out.size() < width) {
    if (!out.empty()) out += ' ';
    if (random.below(100) < 3)
      out += "user" + std::to_string(random.below(1000000)) + "@example" +
             std::to_string(random.below(100)) + ".com";
    else
      out += kWords[random.below(kWords.size())];
  }
  return out;
}

// main() fills this by position, so the order of the fields matters. lines counts per page, width
// is in characters, and the other sizes are in points.
struct Layout {
  std::size_t pages, lines, width;
  int font_size;
  int page_width, page_height;
};

// References rely on an object's number being its index plus one: 1 is the catalog, 2 the page
// tree, 3 the font. Each page then adds its content and its page object, 4 and 5 for the first.
std::string text_document(const Layout& layout) {
  Random random(1);
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  const std::string box =
      "[0 0 " + std::to_string(layout.page_width) + " " + std::to_string(layout.page_height) + "]";
  for (std::size_t page = 0; page < layout.pages; ++page) {
    // TL sets the line step that the ' operator uses below. With 10-point type on a 792-point page
    // the step is 12: the first baseline is at 756 - 12 = 744 and the 60th at 36.
    std::string content = "BT /F1 " + std::to_string(layout.font_size) + " Tf " +
                          std::to_string(layout.font_size + 2) + " TL 36 " +
                          std::to_string(layout.page_height - 36) + " Td\n";
    for (std::size_t k = 0; k < layout.lines; ++k) {
      content += '(';
      content += line(random, layout.width);
      content += ") '\n";
    }
    content += "ET";
    objects.push_back(pdf_stream(content));
    // The content was just added, so size() is its number and the page comes next. The page's text
    // below is built before it is added, so size() there still names the content.
    kids += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + box + " /Contents " +
                      std::to_string(objects.size()) +
                      " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
  }
  // The page tree can be filled in only now that all page numbers are known; its slot was held
  // from the start to keep it object 2.
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(layout.pages) + " >>";
  return assemble_pdf(objects);
}

std::string scanned_document() {
  constexpr int kWidth = 1240;
  constexpr int kHeight = 1754;
  constexpr std::size_t kPages = 100;
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  Random random(2);
  // One byte a pixel, 2,174,960 a page. The buffer is reused, and the loop overwrites every byte
  // for each page.
  std::string pixels(static_cast<std::size_t>(kWidth) * kHeight, '\0');
  for (std::size_t page = 0; page < kPages; ++page) {
    // Paper grey with dark specks and lines of "print", different on every page.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const std::size_t row = i / kWidth;
      // The top 12 rows of every 40 are print, with about 30% of their pixels dark. Other rows
      // skip this draw, so reordering the test would change all later pixels.
      const bool ink = row % 40 < 12 && random.below(100) < 30;
      pixels[i] = static_cast<char>(ink ? 40 + random.below(60) : 220 + random.below(30));
    }
    objects.push_back(pdf_stream(
        pixels, " /Type /XObject /Subtype /Image /Width " + std::to_string(kWidth) + " /Height " +
                    std::to_string(kHeight) + " /ColorSpace /DeviceGray /BitsPerComponent 8"));
    const std::string image = std::to_string(objects.size());
    // An image fills a unit square, so the matrix stretches it to the whole 612 by 792 page.
    objects.push_back(pdf_stream("q 612 0 0 792 0 0 cm /Im Do Q"));
    const std::string content = std::to_string(objects.size());
    kids += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + content +
                      " 0 R /Resources << /XObject << /Im " + image + " 0 R >> >> >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
  return assemble_pdf(objects);
}

std::string forms_document() {
  constexpr std::size_t kPages = 500;
  constexpr std::size_t kFields = 20;
  Random random(3);
  const std::string form = " /Type /XObject /Subtype /Form /BBox [0 0 612 792]";
  // Catalog and page tree wait for the field and page lists. The font, logo and letterhead must
  // stay objects 3, 4 and 5, which are written as fixed numbers below.
  std::vector<std::string> objects = {
      "", "", "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      pdf_stream("q 0.2 0.3 0.8 rg 36 740 40 40 re f Q BT /F1 9 Tf 90 760 Td "
                 "(ACME Corporation - 1 Example Street - contact@acme.example) Tj ET",
                 form + " /Resources << /Font << /F1 3 0 R >> >>"),
      pdf_stream("/Logo Do BT /F1 8 Tf 36 20 Td (Confidential - printed from the records) Tj ET",
                 form + " /Resources << /Font << /F1 3 0 R >> /XObject << /Logo 4 0 R >> >>")};
  std::string kids;
  std::string fields;
  for (std::size_t page = 0; page < kPages; ++page) {
    std::string annotations;
    std::string content = "/Head Do BT /F1 10 Tf\n";
    for (std::size_t f = 0; f < kFields; ++f) {
      // Fields run down from 700 in steps of 32 to 700 - 19 * 32 = 92; each is 20 high, leaving
      // gaps of 12.
      const int y = 700 - static_cast<int>(f) * 32;
      // Fields 0, 3, ... 18 hold an address unique to page and field, 7 a page and 3,500 in all.
      // The rest hold random text, which may contain an address too.
      const std::string value =
          f % 3 == 0 ? "person" + std::to_string(page) + "." + std::to_string(f) + "@example.org"
                     : line(random, 30);
      objects.push_back(pdf_stream("/Tx BMC q BT /F1 10 Tf 2 6 Td (" + value + ") Tj ET Q EMC",
                                   " /Type /XObject /Subtype /Form /BBox [0 0 300 20] /Resources "
                                   "<< /Font << /F1 3 0 R >> >>"));
      const std::string appearance = std::to_string(objects.size());
      // Field and widget share one object, so the same number goes into the page's /Annots and the
      // form's /Fields. The value appears both in /V and in the appearance stream, and the two
      // must agree.
      objects.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f" + std::to_string(page) +
                        "_" + std::to_string(f) + ") /V (" + value + ") /Rect [200 " +
                        std::to_string(y) + " 500 " + std::to_string(y + 20) + "] /AP << /N " +
                        appearance + " 0 R >> /DA (/F1 10 Tf 0 g) /F 4 >>");
      annotations += std::to_string(objects.size()) + " 0 R ";
      fields += std::to_string(objects.size()) + " 0 R ";
      // Tm sets an absolute position, so labels don't add up their offsets; y + 6 matches the
      // baseline of the field's own text.
      content += "1 0 0 1 40 " + std::to_string(y + 6) + " Tm (Field " + std::to_string(f) +
                 " label:) Tj\n";
    }
    content += "ET";
    objects.push_back(pdf_stream(content));
    const std::string contents = std::to_string(objects.size());
    kids += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + contents +
                      " 0 R /Annots [" + annotations +
                      "] /Resources << /Font << /F1 3 0 R >> /XObject << /Head 5 0 R >> >> >>");
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + fields +
               "] /DA (/F1 10 Tf 0 g) /DR << /Font << /F1 3 0 R >> >> >> >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
  return assemble_pdf(objects);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pdf_corpus_gen text|dense|a0|scanned|forms|damaged PATH\n");
    return 2;
  }
  const std::string kind = argv[1];
  std::string pdf;
  if (kind == "text") {
    pdf = text_document({1000, 60, 90, 10, 612, 792});
  } else if (kind == "dense") {
    pdf = text_document({100, 125, 210, 5, 612, 792});
  } else if (kind == "a0") {
    pdf = text_document({1, 1000, 1300, 3, 2384, 3370});
  } else if (kind == "scanned" || kind == "damaged") {
    pdf = scanned_document();
    if (kind == "damaged") {
      // Skips the 10 characters of the last "startxref" and its newline, then replaces just the
      // number up to the line's end. All else stays as in the scanned document.
      const std::size_t offset = pdf.rfind("startxref\n") + 10;
      pdf.replace(offset, pdf.find('\n', offset) - offset, "999");
    }
  } else if (kind == "forms") {
    pdf = forms_document();
  } else {
    std::fprintf(stderr, "pdf_corpus_gen: unknown kind %s\n", argv[1]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  // Closing is part of the test because buffered bytes may fail to reach the disk only then.
  if (out == nullptr || std::fwrite(pdf.data(), 1, pdf.size(), out) != pdf.size() ||
      std::fclose(out) != 0) {
    std::fprintf(stderr, "pdf_corpus_gen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

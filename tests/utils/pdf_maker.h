#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace morvanta {

// Returns a PDF file made of the given objects, numbered from 1; object 1 is the catalog.
inline std::string assemble_pdf(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Returns a stream object holding data, with the given extra dictionary entries.
inline std::string pdf_stream(const std::string& data, const std::string& entries = "") {
  return "<< /Length " + std::to_string(data.size()) + entries + " >>\nstream\n" + data +
         "\nendstream";
}

// Returns a small, well-formed PDF with one page per text, each text drawn in Helvetica
// (the texts must not contain parentheses or backslashes). With missing_page, the page
// tree also names a page object that does not exist, so that page's text cannot be had.
inline std::string make_pdf(const std::vector<std::string>& pages, bool missing_page = false) {
  const std::size_t n = pages.size();
  const std::size_t font = 3 + 2 * n;
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  if (missing_page) kids += "99 0 R";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                    std::to_string(n + (missing_page ? 1 : 0)) + " >>");
  for (std::size_t i = 0; i < n; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(4 + 2 * i) + " 0 R /Resources << /Font << /F1 " +
                      std::to_string(font) + " 0 R >> >> >>");
    objects.push_back(pdf_stream("BT /F1 12 Tf 72 720 Td (" + pages[i] + ") Tj ET"));
  }
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return assemble_pdf(objects);
}

// One page of a hand-made PDF, drawn by content streams with Helvetica as /F1.
struct RawPdfPage {
  // The content stream, or its first part; it may draw the first form as /X.
  std::string content{};
  // A second part given once in the file and drawn `times` times in a row (the page's
  // contents name the same stream again and again), then a last part.
  std::string repeated{};
  std::size_t times = 0;
  std::string last{};
  // Form XObjects: each may draw /F1, and the next form as /X.
  std::vector<std::string> forms{};
};

// Returns a PDF with the given pages.
inline std::string make_raw_pdf(const std::vector<RawPdfPage>& pages) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  const auto next = [&objects] { return std::to_string(objects.size() + 1); };
  std::string kids;
  for (const RawPdfPage& page : pages) {
    // Forms last to first, so that each knows the number of the one it draws.
    std::string form;
    for (auto it = page.forms.rbegin(); it != page.forms.rend(); ++it) {
      const std::string draws = form.empty() ? "" : " /XObject << /X " + form + " 0 R >>";
      const std::string number = next();
      objects.push_back(pdf_stream(*it,
                                   " /Type /XObject /Subtype /Form /BBox [0 0 612 792]"
                                   " /Resources << /Font << /F1 3 0 R >>" +
                                       draws + " >>"));
      form = number;
    }
    std::string contents = next() + " 0 R";
    objects.push_back(pdf_stream(page.content));
    if (page.times > 0) {
      const std::string repeated = next();
      objects.push_back(pdf_stream(page.repeated));
      const std::string last = next();
      objects.push_back(pdf_stream(page.last));
      for (std::size_t k = 0; k < page.times; ++k) contents += " " + repeated + " 0 R";
      contents = "[" + contents + " " + last + " 0 R]";
    }
    const std::string draws = form.empty() ? "" : " /XObject << /X " + form + " 0 R >>";
    kids += next() + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + contents +
                      " /Resources << /Font << /F1 3 0 R >>" + draws + " >> >>");
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  return assemble_pdf(objects);
}

}  // namespace morvanta

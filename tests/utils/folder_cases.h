#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "folder_names.h"
#include "pdf_maker.h"

namespace morvanta {

// One file of addresses to read from a folder with an awkward name.
struct FolderCase {
  std::string name;
  std::string folder;  // the bytes of the folder's name
  std::string file_name;
  std::string content;
};

inline void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

// Returns a text, a CSV and a PDF file, each naming ann@x.org and bob@y.com, in a folder
// named in UTF-8 and in one whose name is no UTF-8.
inline std::vector<FolderCase> folder_cases() {
  const std::string text = "Contact ann@x.org or bob@y.com.";
  std::vector<FolderCase> cases;
  for (const auto& [label, folder] :
       {std::pair{"Utf8", kUtf8FolderName}, std::pair{"NotUtf8", kNonUtf8FolderName}}) {
    cases.push_back({std::string(label) + "Text", folder, "list.txt", text});
    cases.push_back(
        {std::string(label) + "Csv", folder, "list.csv", "email\nann@x.org\nbob@y.com\n"});
    cases.push_back({std::string(label) + "Pdf", folder, "list.pdf", make_pdf({text})});
  }
  return cases;
}

}  // namespace morvanta

#include "utils/files/resource_path.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"
#include "support/this_program.h"

namespace morvanta {

namespace fs = std::filesystem;

namespace {

// A fresh directory under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() : path_(make_scratch_folder("resource_path_")) {}
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

// Changes the working directory for the life of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() {
    std::error_code ec;
    fs::current_path(saved_, ec);
  }

 private:
  fs::path saved_;
};

}  // namespace

TEST(ResolveResource, TakesTheFirstBaseThatHoldsTheFile) {
  TempDir first, second, fallback;
  touch(second.path() / "assets/only_second.png");
  touch(first.path() / "assets/both.png");
  touch(second.path() / "assets/both.png");
  const std::vector<fs::path> bases = {first.path(), second.path()};

  struct Case {
    const char* relative;
    fs::path expected;
  } cases[] = {
      {"assets/only_second.png", second.path() / "assets/only_second.png"},
      {"assets/both.png", first.path() / "assets/both.png"},
      {"assets/nowhere.png", fallback.path() / "assets/nowhere.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_resource(bases, fallback.path(), c.relative), c.expected) << c.relative;
  }
  EXPECT_EQ(resolve_resource({}, fallback.path(), "a.png"), fallback.path() / "a.png");
}

// Messages show the resolved path: it is written with the system's own separators (on
// Windows "\\"), also where the relative path has "/".
TEST(ResolveResource, WritesThePathWithTheSystemsSeparators) {
  TempDir base, fallback;
  touch(base.path() / "assets/fonts/face.ttf");
  const fs::path found = resolve_resource({base.path()}, fallback.path(), "assets/fonts/face.ttf");
  const fs::path not_found = resolve_resource({base.path()}, fallback.path(), "assets/gone.png");
  EXPECT_EQ(found, base.path() / "assets" / "fonts" / "face.ttf");
  EXPECT_EQ(not_found, fallback.path() / "assets" / "gone.png");
  for (const fs::path& path : {found, not_found}) {
    EXPECT_EQ(path.native(), fs::path(path).make_preferred().native()) << path;
  }
}

TEST(ResourceBases, StartWithTheExecutablesDirectory) {
  const auto bases = resource_bases();
  ASSERT_FALSE(bases.empty());
  EXPECT_EQ(bases.front(), fs::canonical(this_program_path()).parent_path());
}

// The test runs from the build tree, so the artwork of the source tree is found from any
// working directory: that is what lets the window show its logos wherever it is started.
TEST(ResourcePath, FindsTheShippedArtworkFromAnyWorkingDirectory) {
  TempDir elsewhere;
  ScopedCwd cwd(elsewhere.path());
  for (const char* name : {"assets/icon1.png", "assets/daylogo.png", "assets/nightlogo.png",
                           "assets/icon.ico", "assets/fonts/Roboto-Regular.ttf"}) {
    const fs::path found = resource_path(name);
    EXPECT_TRUE(fs::is_regular_file(found)) << found;
    EXPECT_TRUE(found.is_absolute()) << found;
  }
}

TEST(ResourcePath, FallsBackToTheWorkingDirectory) {
  TempDir elsewhere;
  ScopedCwd cwd(elsewhere.path());
  EXPECT_EQ(fs::path(resource_path("assets/no_such_file.png")),
            fs::current_path() / "assets/no_such_file.png");
}

// The test programs run from the build tree, where the build puts the helpers; a helper
// that is not there is looked for beside the running program, where installs put it.
TEST(HelperProgramPath, FindsTheBuiltHelperAndOtherwiseNamesThePlaceBesideTheProgram) {
  const fs::path built = helper_program_path("morvanta-pdftext");
  EXPECT_TRUE(fs::is_regular_file(built)) << built;
#ifdef _WIN32
  const std::string suffix = ".exe";
#else
  const std::string suffix;
#endif
  EXPECT_EQ(built.filename(), "morvanta-pdftext" + suffix);
  const fs::path missing = helper_program_path("no-such-helper");
  EXPECT_EQ(missing,
            fs::weakly_canonical(this_program_path()).parent_path() / ("no-such-helper" + suffix));
}

}  // namespace morvanta

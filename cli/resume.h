#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/verdict_output.h"

namespace morvanta {

// What --resume keeps of an earlier run, and what is left to check.
struct ResumePlan {
  // The earlier run's verdict lines, as written, each without its line ending: they open
  // the new output, in the order found.
  std::vector<std::string> lines;
  // The addresses of the input with no verdict among them, in the input's order.
  std::vector<std::string> to_check;
  // Of the lines kept: those for addresses of the input, and those for others.
  std::size_t in_input = 0;
  std::size_t not_in_input = 0;
  // Lines of the earlier output that were no verdict (one cut short by the interruption).
  std::size_t dropped = 0;
  // The file they were read from: the partial file an interrupted run left, or the output
  // itself; empty when there was neither.
  std::filesystem::path source;
};

// Thrown when the earlier output cannot serve: it cannot be read, or its columns are not
// this run's. what() is the one-line reason.
class ResumeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns the plan for resuming into `output` (a file): the verdicts of the partial file
// that an interrupted run left beside it (leftover_stage), or else of `output` itself, in
// `format` with `columns`, and the addresses of `addresses` without one. With neither
// file, or one that holds no verdict, every address is left to check. Throws ResumeError.
ResumePlan plan_resume(const std::filesystem::path& output, OutputFormat format,
                       OutputColumns columns, const std::vector<std::string>& addresses);

}  // namespace morvanta

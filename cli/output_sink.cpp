#include "cli/output_sink.h"

#include <stdexcept>

#include "utils/ascii.h"

std::optional<std::string> StreamSink::finish() {
  out_.flush();
  return std::nullopt;
}

std::string StreamSink::failure() const {
  return out_.failed() ? "cannot write to standard output: " + out_.error() : std::string();
}

bool FileSink::write(std::string_view lines) {
  if (failure_ || finished_) return false;
  try {
    file_.append(lines);
    return true;
  } catch (const std::runtime_error& error) {
    failure_ = as_clause(error.what());
    return false;
  }
}

std::optional<std::string> FileSink::finish() {
  if (finished_) return std::nullopt;
  finished_ = true;
  try {
    file_.commit();
    return std::nullopt;
  } catch (const std::runtime_error& error) {
    return as_clause(error.what());
  }
}

std::string as_clause(const std::string& reason) {
  std::string clause = reason;
  if (!clause.empty()) clause[0] = ascii::to_lower(clause[0]);
  return clause;
}

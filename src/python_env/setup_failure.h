// What a failed first start means for the person in front of it: a sentence
// saying what went wrong and what to do, whether pressing Retry can help, and
// the last lines of pip's output that tell the rest.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

struct SetupAdvice {
  // One or two sentences in a person's words; empty when there is nothing to add.
  std::string summary;
  // The cause can pass (network, package index, download, disk space), so a
  // new attempt in the same process may succeed.
  bool retryable = false;
};

// Judges an initialisation error text (the fixed phrases of the bootstrap and
// the pipeline) together with pip's last output lines.
SetupAdvice advise_setup_failure(std::string_view error, std::string_view details);

// pip's last output lines of the most recent failed run in this process; the
// bootstrap runs one at a time, so there is one slot. Empty after a success.
void set_setup_failure_details(std::string details);
std::string setup_failure_details();

}  // namespace ostrel

// Diagnostic console lines. They go to standard output in the application and
// to standard error in the headless host, whose standard output is its protocol.
#pragma once

#include <cstdio>
#include <string_view>

namespace ostrel {

// Writes `text` followed by a line break as one unit, flushed at once.
void console_line(std::string_view text);
// Writes `lines`, each already ended by a line break, as one unit.
void console_lines(std::string_view lines);
void set_console_stream(std::FILE* stream);
// Where console lines go now; child processes that share the console write there too.
std::FILE* console_stream();

}  // namespace ostrel

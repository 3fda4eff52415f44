// The single writer of event lines on standard output.
#pragma once

#include <string_view>

namespace kestrune {

// Writes line, then rest (a name after a "KIND:" prefix), and a line feed in one write, then
// flushes stdout, so each line is on the pipe before the next event is handled. Main thread
// only, so lines never interleave.
void emit(std::string_view line, std::string_view rest = {});

}  // namespace kestrune

#include "listener/emit.h"

#include <string>

#include "platform/streams.h"

namespace kestrune {

void emit(std::string_view line, std::string_view rest) {
    // Event lines are short: put them together on the stack rather than on the heap, as this
    // runs for every event.
    char buffer[128];
    const size_t size = line.size() + rest.size() + 1;
    if (size <= sizeof buffer) {
        line.copy(buffer, line.size());
        rest.copy(buffer + line.size(), rest.size());
        buffer[size - 1] = '\n';
        platform::writeStdout(std::string_view(buffer, size));
    } else {
        std::string bytes;
        bytes.reserve(size);
        bytes.append(line).append(rest).push_back('\n');
        platform::writeStdout(bytes);
    }
    platform::flushStdout();
}

}  // namespace kestrune

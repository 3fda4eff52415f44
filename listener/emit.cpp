#include "listener/emit.h"

#include <string>

#include "platform/streams.h"

namespace kestrune {

void emit(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    platform::writeStdout(bytes);
    platform::flushStdout();
}

}  // namespace kestrune

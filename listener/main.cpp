#include <string>
#include <vector>

#include "listener/lifecycle.h"
#include "platform/streams.h"

int main(int argc, char** argv) {
    platform::openStandardDescriptors();
    kestrune::startUp(std::vector<std::string>(argv + 1, argv + argc));
}

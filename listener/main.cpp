#include <string>
#include <vector>

#include "listener/lifecycle.h"

int main(int argc, char** argv) {
    kestrune::startUp(std::vector<std::string>(argv + 1, argv + argc));
}

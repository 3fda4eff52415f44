#include "context/server.h"
#include "platform/streams.h"

// Runs the server and ends the process with its result code.
int main(int argc, char** argv) {
    platform::openStandardDescriptors();
    platform::exitNow(scrivel::runServer(argc, argv));
}

// waiter PID MILLISECONDS: writes "watching" once it holds the process, then "exit N" when it
// ends within the time, "running" when it does not, "gone" when there is no such process.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // Lines end in a line feed alone, as the test reads them.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc != 3) return 2;
    const DWORD pid = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
    const DWORD timeout = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) {
        std::puts("gone");
        return 0;
    }
    std::puts("watching");
    std::fflush(stdout);
    if (WaitForSingleObject(process, timeout) != WAIT_OBJECT_0) {
        std::puts("running");
        return 0;
    }
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    std::printf("exit %lu\n", status);
    return 0;
}

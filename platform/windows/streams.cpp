// Standard streams and process exit on Windows, through the standard handles (no C runtime
// descriptors, no text-mode translation).
#include "platform/streams.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/common/stdin_chunks.h"

namespace platform {

namespace {

// A handle that is no stream: never set, or closed by the parent.
bool absent(HANDLE handle) {
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

// Writing to a pipe whose reader is gone fails at once here, where elsewhere it ends the
// process by SIGPIPE: it ends the process here too, as hosts expect.
void writeAll(DWORD which, std::string_view bytes) {
    HANDLE handle = GetStdHandle(which);
    if (absent(handle)) return;
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(handle, bytes.data(), size, &written, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) exitNow(0);
            return;
        }
        bytes.remove_prefix(written);
    }
}

}  // namespace

// Nothing to run while the reader is idle: the read waits.
void awaitStdin() {}

std::ptrdiff_t readStdinChunk(char* into, size_t room) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD n = 0;
    const DWORD most = static_cast<DWORD>(std::min<size_t>(room, 1u << 30));
    if (absent(input) || !ReadFile(input, into, most, &n, nullptr)) {
        // A closed pipe is the end of input; any other failure ends it too, and what was read
        // so far is then no line.
        return !absent(input) && GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    // Nothing read is the end: of a file, of a pipe under Wine (Windows itself fails the read
    // with a broken pipe). A host has no reason to write zero bytes.
    return static_cast<std::ptrdiff_t>(n);
}

// There is no image to start again in place on Windows.
bool continuesEarlierImage() {
    return false;
}

void openStandardDescriptors() {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        if (!absent(GetStdHandle(which))) continue;
        HANDLE nul =
            CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (nul != INVALID_HANDLE_VALUE) SetStdHandle(which, nul);
    }
}

void writeStdout(std::string_view bytes) {
    writeAll(STD_OUTPUT_HANDLE, bytes);
}

// A Windows pipe cannot be asked how much it takes without waiting, and a write to a full one
// waits for the reader: pipes and consoles take nothing here, so every byte goes through the
// caller's writer thread. Files take everything at once.
size_t writeStdoutNow(std::string_view bytes) {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (absent(handle)) return bytes.size();
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) return 0;
    writeAll(STD_OUTPUT_HANDLE, bytes);
    return bytes.size();
}

void writeStderr(std::string_view bytes) {
    writeAll(STD_ERROR_HANDLE, bytes);
}

void flushStdout() {
    std::fflush(stdout);
}

void exitNow(int status) {
    // Ends every thread where it stands: no exit handlers, no DLL detach notifications.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) Sleep(INFINITE);
}

}  // namespace platform

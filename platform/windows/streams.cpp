// Standard streams and process exit on Windows, through the standard handles (no C runtime
// descriptors, no text-mode translation).
#include "platform/streams.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform {

namespace {

constexpr size_t readChunk = 65536;
// A buffer grown past this for a long line is given back once that line is handed out.
constexpr size_t keptCapacity = 4 * readChunk;

// Bytes read from standard input but not yet handed out as a line: buffer[start, end).
struct LineReader {
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
    size_t start = 0;
    size_t end = 0;
    bool inputEnded = false;
    // Dropping an overlong line: every byte up to its line feed is thrown away.
    bool dropping = false;

    // Room for at least readChunk more bytes after end, keeping what is pending.
    void makeRoom() {
        const size_t pending = end - start;
        if (capacity - end >= readChunk) return;
        if (start > 0 && capacity - pending >= readChunk) {
            std::memmove(buffer.get(), buffer.get() + start, pending);
        } else {
            size_t grown = capacity < readChunk ? 2 * readChunk : 2 * capacity;
            while (grown - pending < readChunk) grown *= 2;
            std::unique_ptr<char[]> bigger(new char[grown]);
            if (pending > 0) std::memcpy(bigger.get(), buffer.get() + start, pending);
            buffer = std::move(bigger);
            capacity = grown;
        }
        start = 0;
        end = pending;
    }

    // After a long line: back to a small buffer, so that its memory goes back to the system.
    void shrink() {
        const size_t pending = end - start;
        if (capacity <= keptCapacity || pending > readChunk) return;
        std::unique_ptr<char[]> smaller(new char[2 * readChunk]);
        if (pending > 0) std::memcpy(smaller.get(), buffer.get() + start, pending);
        buffer = std::move(smaller);
        capacity = 2 * readChunk;
        start = 0;
        end = pending;
    }

    std::string take(size_t lineEnd, size_t next) {
        std::string line(buffer.get() + start, lineEnd - start);
        start = next;
        if (start == end) start = end = 0;
        shrink();
        return line;
    }
};

LineReader reader;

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

std::optional<std::string> readStdinLine() {
    LineReader& r = reader;
    size_t scanFrom = r.start;
    for (;;) {
        const char* base = r.buffer.get();
        const void* nl =
            scanFrom < r.end ? std::memchr(base + scanFrom, '\n', r.end - scanFrom) : nullptr;
        if (nl != nullptr) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(nl) - base);
            if (r.dropping) {
                // The rest of an overlong line: it comes back empty, as a malformed line.
                r.dropping = false;
                return r.take(r.start, at + 1);
            }
            size_t lineEnd = at;
            if (lineEnd > r.start && base[lineEnd - 1] == '\r') --lineEnd;
            if (lineEnd - r.start > maxLineBytes) return r.take(r.start, at + 1);
            return r.take(lineEnd, at + 1);
        }
        if (r.inputEnded) {
            if (r.dropping) {
                r.dropping = false;
                r.start = r.end = 0;
                return std::nullopt;
            }
            if (r.start >= r.end) return std::nullopt;
            if (r.end - r.start > maxLineBytes) {
                r.start = r.end = 0;
                return std::string();
            }
            return r.take(r.end, r.end);
        }
        if (r.dropping || r.end - r.start > maxLineBytes) {
            // Too long to be a request: forget it all and keep only looking for its end.
            r.dropping = true;
            r.start = r.end = 0;
            r.shrink();
        }
        r.makeRoom();
        scanFrom = r.end;
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        DWORD n = 0;
        const DWORD room = static_cast<DWORD>(std::min<size_t>(r.capacity - r.end, 1u << 30));
        if (absent(input) || !ReadFile(input, r.buffer.get() + r.end, room, &n, nullptr)) {
            // A closed pipe is the end of input; any other failure ends it too, and what was
            // read so far is then no line.
            const bool brokenPipe = !absent(input) && GetLastError() == ERROR_BROKEN_PIPE;
            r.inputEnded = true;
            if (!brokenPipe) {
                r.start = r.end = 0;
                r.dropping = false;
                return std::nullopt;
            }
            continue;
        }
        // Nothing read is the end: of a file, of a pipe under Wine (Windows itself fails the
        // read with a broken pipe). A host has no reason to write zero bytes.
        if (n == 0) r.inputEnded = true;
        r.end += n;
    }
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

// Standard input cut into lines, the same on every system: each backend only reads chunks.
#include "platform/common/stdin_chunks.h"
#include "platform/streams.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace platform {

namespace {

constexpr size_t readChunk = 65536;
// A buffer grown past this for a long line is given back once that line is handed out.
constexpr size_t keptCapacity = 4 * readChunk;

// Bytes read from standard input but not yet handed out as a line: buffer[start, end). Never
// zero-filled: each read writes straight into the spare room.
struct LineReader {
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
    size_t start = 0;
    size_t end = 0;
    bool inputEnded = false;
    // Dropping an overlong line: every byte up to its line feed is thrown away.
    bool dropping = false;
    bool trimAgain = false;

    // Room for at least readChunk more bytes after end, keeping what is pending.
    void makeRoom() {
        const size_t pending = end - start;
        if (capacity - end >= readChunk) return;
        if (start > 0 && capacity - pending >= readChunk) {
            std::memmove(buffer.get(), buffer.get() + start, pending);
        } else {
            size_t grown = capacity < readChunk ? 2 * readChunk : 2 * capacity;
            while (grown - pending < readChunk) grown *= 2;
            std::unique_ptr<char[]> bigger(new char[grown]);  // left unfilled
            if (pending > 0) std::memcpy(bigger.get(), buffer.get() + start, pending);
            buffer = std::move(bigger);
            capacity = grown;
        }
        start = 0;
        end = pending;
    }

    // After a long line: back to a small buffer, so its memory goes back to the system.
    void shrink() {
        const size_t pending = end - start;
        if (capacity <= keptCapacity || pending > readChunk) return;
        std::unique_ptr<char[]> smaller(new char[2 * readChunk]);
        if (pending > 0) std::memcpy(smaller.get(), buffer.get() + start, pending);
        buffer = std::move(smaller);
        capacity = 2 * readChunk;
        start = 0;
        end = pending;
        giveBackMemory();
        trimAgain = true;
    }

    // The bytes from start to lineEnd as a line; reading goes on at next.
    std::string take(size_t lineEnd, size_t next) {
        std::string line(buffer.get() + start, lineEnd - start);
        start = next;
        if (start == end) start = end = 0;
        shrink();
        return line;
    }

    // Free memory goes back to the system rather than stay with the process for good: what a
    // long line's buffer took at once, what its handling took by the time the next line is
    // asked for.
    static void giveBackMemory() {
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
    }

    // Large blocks (a long line, its copies, its parse) are mapped each on its own, so that
    // freeing one gives it back at once, on every thread's arena. The C library would otherwise
    // raise that threshold after the first such block and keep later ones for good.
    static bool mapLargeBlocks() {
#ifdef __GLIBC__
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
        return true;
    }
};

LineReader reader;

}  // namespace

std::optional<std::string> readStdinLine() {
    static const bool mapped = LineReader::mapLargeBlocks();
    (void)mapped;
    LineReader& r = reader;
    if (r.trimAgain) {
        r.trimAgain = false;
        LineReader::giveBackMemory();
    }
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
            const size_t length = r.end - r.start;
            if (length > maxLineBytes) {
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
        if (r.start == r.end && !r.dropping) awaitStdin();
        r.makeRoom();
        scanFrom = r.end;
        const std::ptrdiff_t n = readStdinChunk(r.buffer.get() + r.end, r.capacity - r.end);
        if (n <= 0) {
            r.inputEnded = true;
            if (n < 0) {
                // A read error ends input; what was read so far is not a line.
                r.start = r.end = 0;
                r.dropping = false;
                return std::nullopt;
            }
            continue;
        }
        r.end += static_cast<size_t>(n);
    }
}

}  // namespace platform

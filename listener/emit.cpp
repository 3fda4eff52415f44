#include "listener/emit.h"

#include "platform/dispatch.h"
#include "platform/streams.h"

namespace kestrune {

LineWriter::LineWriter(Output output, size_t capacity)
    : output_(std::move(output)), capacity_(capacity) {}

void LineWriter::put(std::string_view bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    // Nothing is ahead of these bytes: the output takes them at once when the host reads, the
    // common case, with no hand-over to another thread.
    if (queue_.empty() && writing_ == 0) {
        bytes.remove_prefix(output_.writeNow(bytes));
        if (bytes.empty()) return;
    }
    if (queue_.size() + writing_ + bytes.size() > capacity_) platform::exitNow(0);
    queue_.append(bytes);
    if (!started_) {
        started_ = true;
        platform::detachThread([this] { serve(); });
    }
    queued_.notify_one();
}

void LineWriter::serve() {
    // Written in pieces, so that progress shows while a host reads a long queue slowly.
    constexpr size_t piece = 64 * 1024;
    std::string batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            queued_.wait(guard, [this] { return !queue_.empty(); });
            batch.swap(queue_);
            queue_.clear();
            writing_ = batch.size();
        }
        for (size_t at = 0; at < batch.size(); at += piece) {
            const std::string_view bytes = std::string_view(batch).substr(at, piece);
            output_.write(bytes);
            std::lock_guard<std::mutex> guard(lock_);
            writing_ -= bytes.size();
            ++pieces_;
            progress_.notify_all();
        }
    }
}

void LineWriter::drain(std::chrono::steady_clock::duration idle) {
    std::unique_lock<std::mutex> guard(lock_);
    auto done = [this] { return queue_.empty() && writing_ == 0; };
    while (!done()) {
        const uint64_t before = pieces_;
        if (!progress_.wait_for(guard, idle, [&] { return pieces_ != before || done(); })) return;
    }
}

namespace {

LineWriter& standardOutput() {
    static LineWriter* writer = new LineWriter(  // never destroyed: its thread outlives main
        {platform::writeStdoutNow, platform::writeStdout}, kMaxQueuedOutput);
    return *writer;
}

}  // namespace

void finishOutput() {
    standardOutput().drain(std::chrono::seconds(2));
}

void emit(std::string_view line, std::string_view rest) {
    // Event lines are short: put them together on the stack rather than on the heap, as this
    // runs for every event.
    char buffer[128];
    const size_t size = line.size() + rest.size() + 1;
    if (size <= sizeof buffer) {
        line.copy(buffer, line.size());
        rest.copy(buffer + line.size(), rest.size());
        buffer[size - 1] = '\n';
        standardOutput().put(std::string_view(buffer, size));
    } else {
        std::string bytes;
        bytes.reserve(size);
        bytes.append(line).append(rest).push_back('\n');
        standardOutput().put(bytes);
    }
}

}  // namespace kestrune

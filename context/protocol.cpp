/*
 * Parses request lines from JSON and serialises replies, writing each reply as one line on
 * standard output through the serial output queue. reply waits for the write, while replyLater
 * queues it and returns.
 */
#include "context/protocol.h"

#include "context/program.h"
#include "platform/streams.h"

namespace scrivel {

namespace {

// "id" and "through": integral numbers that fit a signed 64-bit integer; anything else is 0.
int64_t integerMember(const platform::JsonValue& object, std::string_view key) {
    auto value = object.member(key);
    if (!value) return 0;
    // A missing member, a non-integral number or one out of range gives 0, the same as a literal
    // 0.
    return value->exactInteger().value_or(0);
}

}  // namespace

std::string replyText(const ReplyFields& fields) {
    auto text = platform::serializeCompact(fields);
    // When serialisation fails, the fixed fallback line is written instead, so a reply line still
    // goes out.
    return text ? std::move(*text) : std::string(fallbackLine);
}

namespace {

void writeLine(const std::string& text) {
    platform::writeStdout(text);
    platform::writeStdout("\n");
}

}  // namespace

void reply(const ReplyFields& fields) {
    std::string text = replyText(fields);
    // Capturing text by reference holds because sync returns only after the block has run.
    platform::sync(outputQueue, [&text] { writeLine(text); });
}

void replyLater(const ReplyFields& fields) {
    // The text is built here and held by the block, so it outlives this call.
    platform::async(outputQueue, [text = replyText(fields)] { writeLine(text); });
}

std::optional<Request> parseRequest(std::string_view line) {
    auto value = platform::parseJsonLine(line);
    if (!value || !value->isObject()) return std::nullopt;
    auto command = value->member("command");
    if (!command || !command->isString()) return std::nullopt;
    Request request;
    request.command = *command->string();
    request.id = integerMember(*value, "id");
    request.through = integerMember(*value, "through");
    return request;
}

}  // namespace scrivel

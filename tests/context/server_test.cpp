// The server process as a host sees it: arguments, the ready line, request parsing and the end
// of input, over real pipes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"

namespace {

using nlohmann::json;
using support::Child;

// Builds the exact reply text expected for a command the server does not know, echoing the given
// id. Tests compare whole lines byte for byte, so the field order here (id, ok, error) must match
// what the server writes.
std::string unknownReply(long long id) {
    return R"({"id":)" + std::to_string(id) + R"(,"ok":false,"error":"unknown command"})";
}

// Each argument list lacks an exact "--server": no arguments, a single dash, no dash, and the
// wrong case. So the flag is matched exactly and case-sensitively, and a miss gives only the usage
// line on stderr, nothing on stdout, and status 2.
TEST(ServerArguments, WithoutServerFlagPrintsUsageAndExitsTwo) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-server"}, {"server"}, {"--Server"}}) {
        Child child(support::executable("tests/scrivel-sim"), args);
        EXPECT_EQ(child.readStdoutToEnd(), "");
        EXPECT_EQ(child.readStderrToEnd(), "usage: scrivel --server\n");
        EXPECT_EQ(child.wait(), support::exitedWith(2));
    }
}

// The flag may sit anywhere among other arguments, and extra words are ignored. The ready line
// comes first. Closing stdin ends the process with status 0 and no further output on either
// stream.
TEST(ServerArguments, ServerFlagAnywhereStartsWithTheReadyLine) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--server"}, {"extra", "--server"}, {"--server", "x"}}) {
        Child child(support::executable("tests/scrivel-sim"), args);
        EXPECT_EQ(child.readLine(), R"({"type":"ready"})");
        child.closeStdin();
        EXPECT_EQ(child.wait(), support::exitedWith(0));
        EXPECT_EQ(child.readStdoutToEnd(), "");
        EXPECT_EQ(child.readStderrToEnd(), "");
    }
}

// "--version" takes precedence over "--server" and over stray words. SENSORS_VERSION is pasted
// between two string literals, so it must be defined as a string literal at build time.
TEST(ServerArguments, VersionIsOneLineWithStatusZeroWhateverElseIsGiven) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"--server", "--version"}, {"x", "--version"}}) {
        Child child(support::executable("tests/scrivel-sim"), args);
        EXPECT_EQ(child.readStdoutToEnd(), "scrivel " SENSORS_VERSION "\n");
        EXPECT_EQ(child.readStderrToEnd(), "");
        EXPECT_EQ(child.wait(), support::exitedWith(0));
    }
}

// Each line is followed by a probe; a line that is dropped shows as the probe's reply coming
// next.
TEST(RequestParsing, LinesAreDroppedOrAnsweredAsTheProtocolSays) {
    struct Case {
        std::string line;
        // Every case's line is followed by a probe, and the probe's reply must come straight
        // after, so a silently dropped line is told apart from a late or missing reply.
        std::string reply;  // empty: dropped silently
    };
    // The cases that are answered show the rules. Command names are compared case-sensitively. An
    // id that is not an integer in the signed 64-bit range becomes 0, while 7.0 and 1e2 are taken
    // as 7 and 100. A trailing carriage return is tolerated. "cancel" never gets a reply, with or
    // without an id. Embedded NULs need the explicit lengths (31 and 35), because building a
    // std::string from a C string stops at the first NUL.
    const std::vector<Case> cases = {
        {"", ""},
        {"   ", ""},
        {"[1,2]", ""},
        {"42", ""},
        {"\"identify\"", ""},
        {"{\"command\":", ""},
        {"{}", ""},
        {R"({"id":3})", ""},
        {R"({"command":7,"id":3})", ""},
        {R"({"command":null,"id":3})", ""},
        {R"({"command":"cancel","through":5})", ""},
        {R"({"command":"cancel","id":9})", ""},
        {R"({"command":"IDENTIFY","id":3})", unknownReply(3)},
        {R"({"command":"frobnicate"})", unknownReply(0)},
        {R"({"command":"x","id":"3"})", unknownReply(0)},
        {R"({"command":"x","id":2.5})", unknownReply(0)},
        {R"({"command":"x","id":-4})", unknownReply(-4)},
        {R"({"command":"x","id":7.0})", unknownReply(7)},
        {R"({"command":"x","id":1e2})", unknownReply(100)},
        {R"({"command":"x","id":9223372036854775807})", unknownReply(9223372036854775807)},
        {R"({"command":"x","id":9223372036854775808})", unknownReply(0)},
        {R"({"command":"x","id":-1e300})", unknownReply(0)},
        {R"({"command":"x","id":null})", unknownReply(0)},
        {R"({"command":"x","id":[1]})", unknownReply(0)},
        {R"({"command":"x","id":true})", unknownReply(0)},
        {"{\"command\":\"x\",\"id\":11}\r", unknownReply(11)},
        {"{\"command\":\"x\xff\",\"id\":12}", unknownReply(12)},
        {"\xc3\x28{\"command\":\"x\",\"id\":13}", ""},
        {R"({"command":"x","id":14,"extra":{"a":[1,2,{"b":null}]}})", unknownReply(14)},
        // A line is judged whole: a NUL byte anywhere makes it malformed.
        {std::string("{\"command\":\"x\",\"id\":15}\0garbage", 31), ""},
        {std::string("{\"command\":\"x\",\"id\":16,\"pad\":\"a\0b\"}", 35), ""},
        {std::string("\0", 1), ""},
    };
    Child child(support::executable("tests/scrivel-sim"), {"--server"});
    ASSERT_EQ(child.readLine(), R"({"type":"ready"})");
    // Probe ids start at 1000 and rise by one for each of the 32 cases, so they never equal an id
    // any case expects back.
    int64_t probe = 1000;
    for (const auto& c : cases) {
        child.write(c.line + "\n");
        child.write(R"({"command":"probe","id":)" + std::to_string(probe) + "}\n");
        // When a case is answered, its reply must arrive before the probe's, so replies keep
        // request order.
        if (!c.reply.empty()) {
            EXPECT_EQ(child.readLine(), c.reply) << c.line;
        }
        EXPECT_EQ(child.readLine(), unknownReply(probe)) << c.line;
        ++probe;
    }
    // The last line may lack its terminator.
    child.write(R"({"command":"last","id":5})");
    child.closeStdin();
    EXPECT_EQ(child.readLine(), unknownReply(5));
    EXPECT_EQ(child.wait(), support::exitedWith(0));
}

TEST(RequestParsing, ALineOfSeveralMegabytesIsHandled) {
    Child child(support::executable("tests/scrivel-sim"), {"--server"});
    ASSERT_EQ(child.readLine(), R"({"type":"ready"})");
    // 8 << 20 is 8,388,608 padding bytes inside one JSON string, so the reader must not cap line
    // length near that size.
    std::string pad(8 << 20, 'a');
    child.write(R"({"command":"big","id":21,"pad":")" + pad + "\"}\n");
    EXPECT_EQ(child.readLine(30), unknownReply(21));
    // Deep nesting is refused, not recursed into.
    child.write(R"({"command":"deep","id":22,"pad":)" + std::string(1 << 20, '[') + "}\n");
    // The 1,048,576-bracket line gets no reply of its own. The reply to id 23 proves the server
    // survived it and kept reading.
    child.write(R"({"command":"after","id":23})"
                "\n");
    EXPECT_EQ(child.readLine(30), unknownReply(23));
}

// The 20000 requests go in one batch. Each reply must parse on its own, and ids must rise from 1
// in step with the line index, so no reply is split, merged or reordered.
TEST(Output, ManyRepliesWrittenFastEachArriveWholeAndInOrder) {
    constexpr int count = 20000;
    Child child(support::executable("tests/scrivel-sim"), {"--server"});
    ASSERT_EQ(child.readLine(), R"({"type":"ready"})");
    std::string batch;
    for (int i = 1; i <= count; ++i) {
        batch += R"({"command":"nope","id":)" + std::to_string(i) + "}\n";
    }
    // Written from another thread: the replies fill the output pipe meanwhile.
    std::thread writer([&] {
        child.write(batch);
        child.closeStdin();
    });
    auto lines = child.remainingLines(60);
    writer.join();
    ASSERT_EQ(lines.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto reply = json::parse(lines[i], nullptr, false);
        ASSERT_FALSE(reply.is_discarded()) << lines[i];
        EXPECT_EQ(reply["id"], i + 1);
        EXPECT_EQ(reply["error"], "unknown command");
    }
    EXPECT_EQ(child.wait(), support::exitedWith(0));
}

TEST(EndOfInput, EndsAtOnceWithJobsStillQueued) {
    // Against an application that answers slowly, the queued jobs would take many seconds.
    Child child(support::executable("tests/scrivel-sim"), {"--server"},
                {{"SCRIVEL_SIM_DESKTOP", FIXTURES_DIR "/slow_app.json"}});
    ASSERT_EQ(child.readLine(), R"({"type":"ready"})");
    std::string batch;
    // Each of the 50 rounds queues two requests, 100 in all, against the slow application.
    for (int i = 1; i <= 50; ++i) {
        batch += R"({"command":"identify","id":)" + std::to_string(i) + "}\n";
        batch += R"({"command":"capture","id":)" + std::to_string(i) + "}\n";
    }
    child.write(batch);
    child.closeStdin();
    // The process must end within the wait(5) bound and with status 0, even though the queued jobs
    // would take far longer. So end of input does not wait for them to finish.
    EXPECT_EQ(child.wait(5), support::exitedWith(0));
    // Whatever was written before the end is whole.
    for (const auto& line : child.remainingLines()) {
        EXPECT_FALSE(json::parse(line, nullptr, false).is_discarded()) << line;
    }
}

}  // namespace

// The simulated desktop itself: what its calls answer, how it waits, what it counts and logs.
// Every later test stands on these behaviours.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/accessibility.h"
#include "platform/clock.h"
#include "platform/workspace.h"
#include "tests/context/sim_fixture.h"
#include "tests/support/child.h"

namespace {

using nlohmann::json;
using platform::AXKind;
using platform::AXRef;
using simtest::recordsOf;
using simtest::takeLog;

// Elapsed seconds on the steady clock, used to show that a timeout was actually waited out rather
// than reported at once.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each test starts from desktop_example.json. TearDown runs after the test body's locals are
// destroyed, so any AXRef still holding an element or object at that point fails the test as a
// leak.
class SimDesktop : public ::testing::Test {
  protected:
    void SetUp() override { simtest::load(simtest::fixture("desktop_example.json")); }
    void TearDown() override {
        EXPECT_EQ(platform::sim::liveElements(), 0);
        EXPECT_EQ(platform::sim::liveObjects(), 0);
    }

    // An element of the front application, read through its application element.
    AXRef element(int32_t pid, std::string_view focusAttribute) {
        // The application element is released when this helper returns. The returned value keeps
        // its own reference, so it stays usable.
        AXRef app = platform::axCreateApplication(pid);
        AXRef value;
        EXPECT_EQ(platform::axCopyAttributeValue(app.get(), focusAttribute, value), 0);
        return value;
    }
};

// The body's text is "Milk and eggs", 13 characters long. A selected range of location 9 and
// length 4 covers "eggs". Asking a rect for a range value yields nothing.
TEST_F(SimDesktop, RangesRectsCountsAndSlicesAnswerAsDescribed) {
    AXRef body = element(812, "AXFocusedUIElement");
    ASSERT_TRUE(body);
    AXRef value;
    ASSERT_EQ(platform::axCopyAttributeValue(body.get(), "AXSelectedTextRange", value), 0);
    EXPECT_EQ(platform::axKind(value.get()), AXKind::range);
    EXPECT_EQ(platform::axRangeValue(value.get())->location, 9);
    EXPECT_EQ(platform::axRangeValue(value.get())->length, 4);
    ASSERT_EQ(platform::axCopyAttributeValue(body.get(), "AXFrame", value), 0);
    EXPECT_EQ(platform::axRectValue(value.get())->height, 400);
    EXPECT_FALSE(platform::axRangeValue(value.get()));
    ASSERT_EQ(platform::axCopyAttributeValue(body.get(), "AXNumberOfCharacters", value), 0);
    EXPECT_EQ(platform::axNumber(value.get()), 13);

    // "Milk and eggs": a range is cut at the text's end; one past the end is refused.
    struct Case {
        int64_t location, length;
        platform::AXError code;
        const char* text;
    };
    // Traced: 5+3 gives "and"; 9+100 is cut at 13, giving "eggs"; location 13 is exactly the end
    // and gives an empty string; location 14 is past the end and gives -25201 with no text.
    for (const Case& c : {Case{5, 3, 0, "and"}, Case{9, 100, 0, "eggs"}, Case{13, 5, 0, ""},
                          Case{14, 1, -25201, nullptr}}) {
        AXRef range = platform::axCreateRange({c.location, c.length});
        AXRef text;
        EXPECT_EQ(platform::axCopyParameterizedAttributeValue(body.get(), "AXStringForRange",
                                                              range.get(), text),
                  c.code);
        if (c.text != nullptr) {
            EXPECT_EQ(platform::axString(text.get()), c.text);
        }
    }

    // The slice at index 1 of length 1 must be the window's second child. Every read makes a new
    // object, so the two are compared by their AXRole rather than by pointer.
    AXRef window = element(812, "AXFocusedWindow");
    int64_t count = -1;
    ASSERT_EQ(platform::axGetAttributeValueCount(window.get(), "AXChildren", count), 0);
    ASSERT_GE(count, 2);
    AXRef slice;
    ASSERT_EQ(platform::axCopyAttributeValues(window.get(), "AXChildren", 1, 1, slice), 0);
    auto items = platform::axArrayItems(slice.get());
    ASSERT_EQ(items.size(), 1u);
    AXRef all;
    platform::axCopyAttributeValue(window.get(), "AXChildren", all);
    AXRef second;
    platform::axCopyAttributeValue(platform::axArrayItems(all.get())[1].get(), "AXRole", second);
    AXRef role;
    platform::axCopyAttributeValue(items[0].get(), "AXRole", role);
    EXPECT_EQ(platform::axString(role.get()), platform::axString(second.get()));
    // Starting at index == count gives an empty array with success. A negative start, or counting
    // a non-array attribute, gives -25201.
    EXPECT_EQ(platform::axCopyAttributeValues(window.get(), "AXChildren", count, 4, slice), 0);
    EXPECT_TRUE(platform::axArrayItems(slice.get()).empty());
    EXPECT_EQ(platform::axCopyAttributeValues(window.get(), "AXChildren", -1, 4, slice), -25201);
    EXPECT_EQ(platform::axGetAttributeValueCount(window.get(), "AXTitle", count), -25201);
}

TEST_F(SimDesktop, ReadsAnswerEveryValueForm) {
    struct Case {
        std::string attribute;
        platform::AXError code;
        bool hasValue;
        AXKind kind;
    };
    // A present null (AXHelp) succeeds with no value, while a missing attribute gives -25205. Both
    // leave value empty, so only the code tells them apart.
    const Case cases[] = {
        {"AXValue", 0, true, AXKind::string},
        {"AXNumberOfCharacters", 0, true, AXKind::number},
        {"AXEnabled", 0, true, AXKind::boolean},
        {"AXHelp", 0, false, AXKind::other},  // a present null
        {"AXNoSuchThing", -25205, false, AXKind::other},
    };
    AXRef body = element(812, "AXFocusedUIElement");
    ASSERT_TRUE(body);
    for (const auto& c : cases) {
        AXRef value;
        EXPECT_EQ(platform::axCopyAttributeValue(body.get(), c.attribute, value), c.code)
            << c.attribute;
        EXPECT_EQ(bool(value), c.hasValue) << c.attribute;
        if (value) {
            EXPECT_EQ(platform::axKind(value.get()), c.kind) << c.attribute;
        }
    }
    AXRef text;
    platform::axCopyAttributeValue(body.get(), "AXSelectedText", text);
    EXPECT_EQ(platform::axString(text.get()), "eggs");

    AXRef window = element(812, "AXFocusedWindow");
    AXRef description;
    // The window's AXDescription fails with -25212 and leaves no value.
    EXPECT_EQ(platform::axCopyAttributeValue(window.get(), "AXDescription", description), -25212);
    EXPECT_FALSE(description);
}

TEST_F(SimDesktop, EveryElementReadIsANewObjectAndReleasesBalance) {
    AXRef app = platform::axCreateApplication(812);
    AXRef first, second;
    platform::axCopyAttributeValue(app.get(), "AXFocusedWindow", first);
    platform::axCopyAttributeValue(app.get(), "AXFocusedWindow", second);
    EXPECT_NE(first.get(), second.get());
    // Three live elements: the application and the two window objects. Reading the same attribute
    // twice gives two distinct objects.
    EXPECT_EQ(platform::sim::liveElements(), 3);

    AXRef kids;
    ASSERT_EQ(platform::axCopyAttributeValue(first.get(), "AXChildren", kids), 0);
    auto items = platform::axArrayItems(kids.get());
    ASSERT_EQ(items.size(), 6u);  // "lazy" is not there before the enable write
    EXPECT_EQ(platform::sim::liveElements(), 3 + 6);
    // Dropping the array does not drop its six elements, because each item in the vector holds its
    // own reference. Only clearing the vector brings the count back to 3.
    kids = AXRef();  // the items stay alive through their own references
    EXPECT_EQ(platform::sim::liveElements(), 3 + 6);
    items.clear();
    EXPECT_EQ(platform::sim::liveElements(), 3);

    auto log = takeLog();
    auto releases = recordsOf(log, "release");
    ASSERT_FALSE(releases.empty());
    // The last release record reports 0 references left, and the last log record shows the 3
    // elements still alive.
    EXPECT_EQ(releases.back()["refs"], 0);
    EXPECT_EQ(log.back()["live"], 3);
}

TEST_F(SimDesktop, ADoubleReleaseIsLoggedNotFatal) {
    AXRef app = platform::axCreateApplication(812);
    platform::AXObject* raw = app.get();
    app = AXRef();
    // Dropping the AXRef already released the object, so this is a second release. The next call
    // passes an address the sim never handed out. Both must be recognised as not live and logged,
    // not dereferenced or fatal.
    platform::axRelease(raw);
    int unknown = 0;
    platform::axRelease(reinterpret_cast<platform::AXObject*>(&unknown));
    auto errors = recordsOf(takeLog(), "release");
    // Three release records: the normal release from resetting the AXRef, then the two bad ones.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_FALSE(errors[0].contains("error"));
    EXPECT_EQ(errors[1]["error"], "not a live object");
    EXPECT_EQ(errors[2]["error"], "not a live object");
}

TEST_F(SimDesktop, TimeoutsCoverTheObjectTheyAreSetOnAndAreReallyWaited) {
    // Application 640 answers in 150 ms.
    AXRef systemWide = platform::axCreateSystemWide();
    // A timeout set on the system-wide element acts as the default for every other element. Here
    // it is 0.2 s, above the 150 ms the application takes.
    platform::axSetMessagingTimeout(systemWide.get(), 0.2f);
    AXRef app = platform::axCreateApplication(640);
    // This 0.12 s timeout applies only to this application object. It is shorter than the 150 ms
    // answer, so the read fails with -25204, after at least 0.11 s of real waiting.
    platform::axSetMessagingTimeout(app.get(), 0.12f);

    auto start = std::chrono::steady_clock::now();
    AXRef window;
    EXPECT_EQ(platform::axCopyAttributeValue(app.get(), "AXFocusedWindow", window), -25204);
    EXPECT_GE(secondsSince(start), 0.11);
    EXPECT_FALSE(window);

    AXRef other = platform::axCreateApplication(640);  // no timeout of its own: 0.2 s
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::axCopyAttributeValue(other.get(), "AXFocusedWindow", window), 0);
    EXPECT_GE(secondsSince(start), 0.14);
    ASSERT_TRUE(window);
    // An element read through the 0.12 s application element is under the default again.
    platform::axSetMessagingTimeout(other.get(), 0.12f);
    AXRef title;
    EXPECT_EQ(platform::axCopyAttributeValue(window.get(), "AXTitle", title), 0);

    auto reads = recordsOf(takeLog(), "read");
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0]["timeout"], 0.12);
    EXPECT_EQ(reads[0]["code"], -25204);
    EXPECT_EQ(reads[1]["timeout"], 0.2);
    EXPECT_EQ(reads[2]["timeout"], 0.2);
    EXPECT_EQ(reads[2]["element"], "chain1");
}

TEST_F(SimDesktop, AnAttributeDelayLongerThanTheDefaultTimeoutFails) {
    AXRef systemWide = platform::axCreateSystemWide();
    platform::axSetMessagingTimeout(systemWide.get(), 0.2f);
    AXRef window = element(812, "AXFocusedWindow");
    AXRef kids;
    platform::axCopyAttributeValue(window.get(), "AXChildren", kids);
    auto items = platform::axArrayItems(kids.get());
    AXRef value;
    // The second child's AXValue answers slower than the 0.2 s default but within 0.5 s. Raising
    // that one element's timeout turns -25204 into a success.
    EXPECT_EQ(platform::axCopyAttributeValue(items[1].get(), "AXValue", value), -25204);
    platform::axSetMessagingTimeout(items[1].get(), 0.5f);
    EXPECT_EQ(platform::axCopyAttributeValue(items[1].get(), "AXValue", value), 0);
    EXPECT_EQ(platform::axString(value.get()), "late text");
}

TEST_F(SimDesktop, CombinedReadHoldsPlaceholdersAndCanFailWhole) {
    AXRef window = element(812, "AXFocusedWindow");
    AXRef values;
    const std::vector<std::string> names = {"AXRole", "AXValue", "AXChildren"};
    // With option 0 the combined read succeeds as a whole and returns one entry per name, in name
    // order. An entry that could not be read becomes a placeholder of kind "other".
    ASSERT_EQ(platform::axCopyMultipleAttributeValues(window.get(), names, 0, values), 0);
    auto entries = platform::axArrayItems(values.get());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(platform::axString(entries[0].get()), "AXWindow");
    EXPECT_EQ(platform::axKind(entries[1].get()), AXKind::other);  // no "AXValue"
    EXPECT_EQ(platform::axKind(entries[2].get()), AXKind::array);
    // Each placeholder carries its entry's code; a present null counts as no value.
    EXPECT_EQ(platform::axPlaceholderCode(entries[0].get()), std::nullopt);
    EXPECT_EQ(platform::axPlaceholderCode(entries[1].get()), -25205);
    {
        AXRef body = element(812, "AXFocusedUIElement");
        AXRef more;
        ASSERT_EQ(platform::axCopyMultipleAttributeValues(
                      body.get(), {"AXHelp", "AXSubrole", "AXValue"}, 0, more),
                  0);
        auto codes = platform::axArrayItems(more.get());
        ASSERT_EQ(codes.size(), 3u);
        // In a combined read a present null gets placeholder code -25212, unlike a single read,
        // which succeeds with no value. A real value has no placeholder code.
        EXPECT_EQ(platform::axPlaceholderCode(codes[0].get()), -25212);
        EXPECT_EQ(platform::axPlaceholderCode(codes[1].get()), -25205);
        EXPECT_EQ(platform::axPlaceholderCode(codes[2].get()), std::nullopt);
    }
    AXRef stopped;
    // A nonzero option makes the first failing entry (AXValue, -25205) fail the whole call and
    // return nothing.
    EXPECT_EQ(platform::axCopyMultipleAttributeValues(window.get(), names, 1, stopped), -25205);
    EXPECT_FALSE(stopped);

    // The web area's second paragraph is configured to fail the combined read.
    auto web = platform::axArrayItems(entries[2].get())[4];
    AXRef webValues;
    platform::axCopyMultipleAttributeValues(web.get(), names, 0, webValues);
    auto webKids = platform::axArrayItems(platform::axArrayItems(webValues.get())[2].get());
    ASSERT_EQ(webKids.size(), 5u);  // two paragraphs and three repeated items
    AXRef failed;
    // This paragraph's combined read fails as a whole with -25204 even with option 0, as
    // configured in the fixture.
    EXPECT_EQ(platform::axCopyMultipleAttributeValues(webKids[1].get(), names, 0, failed), -25204);
    EXPECT_FALSE(failed);
    AXRef item;
    platform::axCopyAttributeValue(webKids[4].get(), "AXValue", item);
    EXPECT_EQ(platform::axString(item.get()), "Item 3");
}

TEST_F(SimDesktop, TextMarkerReadsGiveTheConfiguredTextOrFail) {
    AXRef window = element(812, "AXFocusedWindow");
    AXRef kids;
    platform::axCopyAttributeValue(window.get(), "AXChildren", kids);
    auto items = platform::axArrayItems(kids.get());
    // References into the vector; they stay valid because the vector is not resized below.
    AXRef& web = items[4];
    AXRef& brokenWeb = items[5];

    AXRef range;
    ASSERT_EQ(platform::axCopyParameterizedAttributeValue(
                  web.get(), "AXTextMarkerRangeForUIElement", web.get(), range),
              0);
    EXPECT_EQ(platform::axKind(range.get()), AXKind::textMarkerRange);
    AXRef text;
    ASSERT_EQ(platform::axCopyParameterizedAttributeValue(web.get(), "AXStringForTextMarkerRange",
                                                          range.get(), text),
              0);
    EXPECT_EQ(platform::axString(text.get()), "First paragraph\nSecond paragraph");
    // The range of another element, or an element where a range belongs, is refused.
    AXRef wrong;
    EXPECT_EQ(platform::axCopyParameterizedAttributeValue(web.get(), "AXStringForTextMarkerRange",
                                                          web.get(), wrong),
              -25201);
    EXPECT_EQ(platform::axCopyParameterizedAttributeValue(
                  web.get(), "AXTextMarkerRangeForUIElement", window.get(), wrong),
              -25201);
    EXPECT_EQ(platform::axCopyParameterizedAttributeValue(
                  brokenWeb.get(), "AXTextMarkerRangeForUIElement", brokenWeb.get(), wrong),
              -25205);
    EXPECT_EQ(platform::axCopyParameterizedAttributeValue(
                  window.get(), "AXTextMarkerRangeForUIElement", window.get(), wrong),
              -25213);
    // Six parameterized reads were logged: the two successes and the four failures. The second
    // record logs its range parameter by the element it was made for.
    auto reads = recordsOf(takeLog(), "readParameterized");
    ASSERT_EQ(reads.size(), 6u);
    EXPECT_EQ(reads[1]["parameter"], "range:web");
}

TEST_F(SimDesktop, ElementsAndAttributesAppearAfterTheEnableWrite) {
    AXRef app = platform::axCreateApplication(812);
    AXRef window;
    platform::axCopyAttributeValue(app.get(), "AXFocusedWindow", window);
    auto childCount = [&] {
        AXRef kids;
        platform::axCopyAttributeValue(window.get(), "AXChildren", kids);
        return platform::axArrayItems(kids.get()).size();
    };
    EXPECT_EQ(childCount(), 6u);
    // The write succeeds at once, but the extra child only appears after a delay shorter than the
    // 250 ms sleep. Right after the write, the count is still 6.
    EXPECT_EQ(platform::axSetAttributeTrue(app.get(), "AXManualAccessibility"), 0);
    EXPECT_EQ(childCount(), 6u);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(childCount(), 7u);
    auto writes = recordsOf(takeLog(), "write");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["attribute"], "AXManualAccessibility");
    EXPECT_EQ(writes[0]["element"], "app");
}

TEST_F(SimDesktop, UntrustedRequestsFailAtOnce) {
    // control returns nothing on success and an error on failure, hence ASSERT_FALSE here and
    // EXPECT_TRUE for bad requests later.
    ASSERT_FALSE(platform::sim::control(R"({"op":"trust","trusted":false})"));
    EXPECT_FALSE(platform::axIsProcessTrusted());
    AXRef app = platform::axCreateApplication(640);  // 150 ms, but not even asked
    AXRef value;
    // While untrusted, both reads and writes fail with -25211. The comment on the line above notes
    // the 150 ms application is not even asked.
    EXPECT_EQ(platform::axCopyAttributeValue(app.get(), "AXFocusedWindow", value), -25211);
    EXPECT_EQ(platform::axSetAttributeTrue(app.get(), "AXManualAccessibility"), -25211);
    ASSERT_FALSE(platform::sim::control(R"({"op":"trust","trusted":true})"));
    EXPECT_TRUE(platform::axIsProcessTrusted());
}

TEST_F(SimDesktop, ControlRequestsChangeTheDesktopAndNotifyObservers) {
    // The main queue must be served, or neither the observer delivery nor syncMain below could
    // run.
    simtest::serveMainQueue();
    // The observer stays registered for the rest of the program: it owns what it touches.
    auto delivered = std::make_shared<std::promise<json>>();
    // The observer may be called again by later activations. The flag lets only the first call
    // fulfil the promise, since calling set_value twice on a std::promise throws.
    auto once = std::make_shared<std::atomic<bool>>(false);
    platform::addActivationObserver([delivered, once](const platform::ActivationNotification& n) {
        if (once->exchange(true)) return;
        json seen = {{"queue", std::string(platform::currentQueueLabel())}};
        if (n.application) {
            seen["pid"] = n.application->processIdentifier;
            seen["name"] =
                n.application->localizedName ? json(*n.application->localizedName) : json(nullptr);
        }
        delivered->set_value(seen);
    });
    ASSERT_FALSE(platform::sim::control(R"({"op":"activate","pid":640})"));
    auto seen = delivered->get_future();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The notification arrives on the main queue for pid 640, which has no name in this fixture,
    // hence null.
    EXPECT_EQ(seen.get(), json({{"queue", "main"}, {"pid", 640}, {"name", nullptr}}));
    // Clears the log, so the "frontmost" record read at the end is the one made by syncMain below.
    platform::sim::takeLog();

    std::optional<platform::RunningApplication> front;
    platform::syncMain([&] { front = platform::frontmostApplication(); });
    ASSERT_TRUE(front);
    EXPECT_EQ(front->processIdentifier, 640);

    const double before = platform::wallClockNow();
    ASSERT_FALSE(platform::sim::control(R"({"op":"advanceClock","seconds":30})"));
    EXPECT_GE(platform::wallClockNow() - before, 30.0);

    // A value of the form {"ref": id} stores an element, so the window's title now reads as an
    // element.
    ASSERT_FALSE(platform::sim::control(
        R"({"op":"set","pid":812,"element":"win","attribute":"AXTitle","value":{"ref":"body"}})"));
    AXRef window = element(812, "AXFocusedWindow");
    AXRef title;
    platform::axCopyAttributeValue(window.get(), "AXTitle", title);
    EXPECT_EQ(platform::axKind(title.get()), AXKind::element);

    // Each request must be refused: a pid with no application, an unknown op, a non-object, and
    // unparsable text. The last refusal logged is the message for "{".
    for (const char* bad : {R"({"op":"activate","pid":1})", R"({"op":"fly"})", "[]", "{"}) {
        EXPECT_TRUE(platform::sim::control(bad)) << bad;
    }
    auto log = takeLog();
    EXPECT_EQ(recordsOf(log, "frontmost")[0]["queue"], "main");
    EXPECT_EQ(recordsOf(log, "control").back()["error"], "a control request must be a JSON object");
}

TEST(SimDesktopLoading, RepeatsBuildLargeTreesAndTextsStayValidUtf8) {
    // A name holding a byte that is not UTF-8.
    std::string desktop =
        std::string(R"({"frontmost":1,"applications":[{"pid":1,"name":"Big)") + "\xff" + R"(",
        "attributes":{"AXFocusedWindow":{"ref":"w"}},
        "children":[{"id":"w","children":[
          {"repeat":60,"as":"r","element":{"id":"row{r}","children":[
            {"repeat":100,"element":{"id":"cell{r}-{i}","role":"AXStaticText",
                                     "attributes":{"AXValue":"Cell {r}.{i} \u00e9\u0301"}}}]}},
          {"repeat":35,"nested":true,"element":{"id":"deep{i}"}}]}]}]})";
    simtest::load(desktop);
    std::optional<platform::RunningApplication> front;
    simtest::serveMainQueue();
    platform::syncMain([&] { front = platform::frontmostApplication(); });
    ASSERT_TRUE(front);
    // The byte 0xff in the name comes back as U+FFFD (EF BF BD), so the application's name is
    // valid UTF-8.
    EXPECT_EQ(front->localizedName, "Big\xef\xbf\xbd");

    AXRef app = platform::axCreateApplication(1);
    AXRef window, kids;
    platform::axCopyAttributeValue(app.get(), "AXFocusedWindow", window);
    platform::axCopyAttributeValue(window.get(), "AXChildren", kids);
    auto rows = platform::axArrayItems(kids.get());
    // 60 rows from the outer repeat plus the first element of the nested chain gives 61 children.
    // The counters start at 1, so row 60 holds "Cell 60.100" in its last cell.
    ASSERT_EQ(rows.size(), 61u);
    AXRef cells;
    platform::axCopyAttributeValue(rows[59].get(), "AXChildren", cells);
    auto lastRow = platform::axArrayItems(cells.get());
    ASSERT_EQ(lastRow.size(), 100u);
    AXRef value;
    platform::axCopyAttributeValue(lastRow[99].get(), "AXValue", value);
    EXPECT_EQ(platform::axString(value.get()), "Cell 60.100 \u00e9\u0301");

    int depth = 0;
    // Each nested repeat element is a child of the one before. Following the last child until none
    // is left visits all 35.
    for (AXRef node = rows[60]; node; ++depth) {
        AXRef children;
        platform::axCopyAttributeValue(node.get(), "AXChildren", children);
        auto items = platform::axArrayItems(children.get());
        node = items.empty() ? AXRef() : items.back();
    }
    EXPECT_EQ(depth, 35);
}

// A chain of any depth loads by looping; a file nested deeper than the loader recurses is
// refused, in process and as the program's one line and status 70.
TEST(SimDesktopLoading, DeepChainsLoadAndDeeperFilesAreRefused) {
    // A nested repeat of 100000 elements forms a chain 100000 deep. It loads, and the walk below
    // follows it iteratively.
    simtest::load(R"({"frontmost":1,"applications":[{"pid":1,
        "attributes":{"AXFocusedWindow":{"ref":"d1"}},
        "children":[{"repeat":100000,"nested":true,"element":{"id":"d{i}","role":"AXGroup"}}]}]})");
    AXRef app = platform::axCreateApplication(1);
    AXRef node;
    platform::axCopyAttributeValue(app.get(), "AXFocusedWindow", node);
    int depth = 0;
    std::string lastId;
    while (node) {
        ++depth;
        AXRef children;
        platform::axCopyAttributeValue(node.get(), "AXChildren", children);
        auto items = platform::axArrayItems(children.get());
        node = items.empty() ? AXRef() : items.back();
    }
    EXPECT_EQ(depth, 100000);

    std::string deep = R"({"applications":[{"pid":1,"children":[)";
    // 10000 nested "children" objects written out literally are refused with a "nests deeper"
    // message. This is unlike the chain above, which is built by a repeat.
    for (int i = 0; i < 10000; ++i) deep += R"({"children":[)";
    for (int i = 0; i < 10000; ++i) deep += "]}";
    deep += "]}]}";
    auto error = platform::sim::loadDesktop(deep);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("nests deeper"), std::string::npos) << *error;

    support::TempDir dir;
    support::Child child(support::executable("tests/scrivel-sim"), {"--server"},
                         {{"SCRIVEL_SIM_DESKTOP", dir.write("deep.json", deep)}});
    // Given the same file through SCRIVEL_SIM_DESKTOP, the server exits with status 70 and writes
    // exactly one stderr line.
    EXPECT_EQ(child.wait(10), support::exitedWith(70));
    const std::string err = child.readStderrToEnd();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("nests deeper"), std::string::npos) << err;
}

TEST(SimDesktopClock, WallClockMovesEitherWayTheMonotonicOneOnlyForward) {
    struct Case {
        const char* request;
        double wall, monotonic;  // seconds each clock moves
    };
    // Default advanceClock moves both clocks by a positive amount. A negative amount moves only
    // the wall clock. "clock" selects one clock, and a negative amount on the monotonic clock is
    // ignored.
    const Case cases[] = {
        {R"({"op":"advanceClock","seconds":30})", 30, 30},
        {R"({"op":"advanceClock","seconds":-3600})", -3600, 0},
        {R"({"op":"advanceClock","seconds":3600,"clock":"wall"})", 3600, 0},
        {R"({"op":"advanceClock","seconds":5,"clock":"monotonic"})", 0, 5},
        {R"({"op":"advanceClock","seconds":-5,"clock":"monotonic"})", 0, 0},
    };
    for (const auto& c : cases) {
        // Reloading before each case puts both clocks back, so the moves do not add up across
        // cases.
        simtest::load(simtest::fixture("three_apps.json"));  // puts both clocks back
        const double wall = platform::wallClockNow(), monotonic = platform::monotonicNow();
        ASSERT_FALSE(platform::sim::control(c.request)) << c.request;
        EXPECT_NEAR(platform::wallClockNow() - wall, c.wall, 0.5) << c.request;
        EXPECT_NEAR(platform::monotonicNow() - monotonic, c.monotonic, 0.5) << c.request;
    }
    // Refused: an unknown clock name, an amount as large as 1e300, and seconds given as a string.
    for (const char* bad :
         {R"({"op":"advanceClock","seconds":1,"clock":"sundial"})",
          R"({"op":"advanceClock","seconds":1e300})", R"({"op":"advanceClock","seconds":"1"})"}) {
        EXPECT_TRUE(platform::sim::control(bad)) << bad;
    }
}

TEST(SimDesktopLoading, InvalidDesktopsAreRefusedWithAReason) {
    // Each is refused: not JSON; not an object; a non-boolean "trusted"; a frontmost pid matching
    // no application; an application without a pid; a duplicate pid; a duplicate element id; a ref
    // to an unknown id; an error value with code 0; an unknown key; and a repeat that yields the
    // same id twice.
    const char* cases[] = {
        "not json",
        "[]",
        R"({"trusted":"yes"})",
        R"({"frontmost":5})",
        R"({"applications":[{"name":"x"}]})",
        R"({"applications":[{"pid":1},{"pid":1}]})",
        R"({"applications":[{"pid":1,"children":[{"id":"a"},{"id":"a"}]}]})",
        R"({"applications":[{"pid":1,"attributes":{"AXFocusedWindow":{"ref":"nowhere"}}}]})",
        R"({"applications":[{"pid":1,"attributes":{"AXValue":{"error":0}}}]})",
        R"({"applications":[{"pid":1,"children":[{"titel":"typo"}]}]})",
        R"({"applications":[{"pid":1,"children":[{"repeat":2,"element":{"id":"same"}}]}]})",
    };
    for (const char* desktop : cases) {
        auto error = platform::sim::loadDesktop(desktop);
        EXPECT_TRUE(error) << desktop;
    }
}

}  // namespace

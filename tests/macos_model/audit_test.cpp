// The macOS backend's accessibility code on the model of the frameworks, in process: the model's
// audit sees every reference the backend takes, so a reader that leaks or over-releases fails
// here, and the framework's answers reach the core as the seam describes them.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "context/ax_readers.h"
#include "context/capture.h"
#include "context/front_target.h"
#include "context/program.h"
#include "context/visible_text.h"
#include "context/web_area.h"
#include "platform/accessibility.h"
#include "platform/macos/model/cf_object.h"
#include "tests/context/sim_fixture.h"

namespace {

using nlohmann::json;

// Collects the model's faults instead of ending the test program.
class Audit : public testing::Test {
  protected:
    void SetUp() override {
        simtest::serveMainQueue();
        previous_ = macmodel::setFaultHandler([this](const std::string& what) {
            std::lock_guard<std::mutex> guard(lock_);
            faults_.push_back(what);
        });
    }
    void TearDown() override { macmodel::setFaultHandler(previous_); }

    std::vector<std::string> faults() {
        std::lock_guard<std::mutex> guard(lock_);
        return faults_;
    }

  private:
    macmodel::FaultHandler previous_;
    std::mutex lock_;
    std::vector<std::string> faults_;
};

// Everything the core reads, through the backend: a whole capture (its reply goes to standard
// output), then the readers one by one over the focused element and the window's tree.
void readAll() {
    static std::once_flag created;
    std::call_once(created, [] { scrivel::createProgramValues(); });
    static int64_t id = 0;
    scrivel::capture(++id);
    auto front = scrivel::frontTarget(1.0f);
    auto* target = std::get_if<scrivel::Target>(&front);
    if (target == nullptr) return;
    platform::AXRef app = platform::axCreateApplication(target->pid);
    platform::axSetAttributeTrue(app.get(), "AXManualAccessibility");
    if (target->focused) {
        scrivel::secureSubroleOf(target->focused.get());
        scrivel::characterCount(target->focused.get());
        scrivel::selectionAroundFocus(target->focused.get(), 1000);
        scrivel::valueAroundFocus(target->focused.get(), 5000, 1000);
    }
    std::vector<scrivel::Element> pending;
    if (target->window) pending.push_back(target->window);
    if (target->focused) pending.push_back(target->focused);
    for (size_t i = 0; i < pending.size() && i < 200; ++i) {
        platform::AXObject* node = pending[i].get();
        const auto role = scrivel::stringAttribute(node, "AXRole");
        if (role == "AXWebArea") scrivel::webAreaText(node);
        for (auto& child : scrivel::children(node)) pending.push_back(std::move(child));
    }
}

TEST_F(Audit, EveryReferenceTheReadersTakeIsReleased) {
    for (const char* name : {"capture_order.json", "web_document.json", "capture_secure.json",
                             "capture_secure_subrole.json", "desktop_example.json"}) {
        simtest::load(simtest::fixture(name));
        // The first round makes the attribute names the backend keeps for the process.
        readAll();
        const auto kept = macmodel::census();
        readAll();
        EXPECT_EQ(macmodel::census(), kept) << name;
        EXPECT_EQ(faults(), std::vector<std::string>{}) << name;
    }
}

// The audit itself: each misuse is reported where it happens, and a leak shows in the census.
TEST_F(Audit, MisusesAreReportedWhereTheyHappen) {
    const auto text = [] {
        const std::string utf8 = "AXRole";
        return CFStringCreateWithBytes(
            kCFAllocatorDefault, reinterpret_cast<const UInt8*>(utf8.data()),
            static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
    };
    struct Case {
        const char* misuse;
        void (*run)(CFStringRef string);
        const char* fault;
    };
    const Case cases[] = {
        {"released twice",
         [](CFStringRef s) {
             CFRelease(s);
             CFRelease(s);
         },
         "CFRelease of a released CFString (over-release)"},
        {"used after release",
         [](CFStringRef s) {
             CFRelease(s);
             CFStringGetLength(s);
         },
         "CFStringGetLength on a released CFString (used after release)"},
        {"NULL released",
         [](CFStringRef s) {
             CFRelease(s);
             CFRelease(nullptr);
         },
         "CFRelease on NULL"},
        {"read past its end",
         [](CFStringRef s) {
             UniChar units[8];
             CFStringGetCharacters(s, CFRangeMake(2, 5), units);
             CFRelease(s);
         },
         "CFStringGetCharacters with a range past the string's end"},
    };
    for (const auto& c : cases) {
        const auto before = faults().size();
        c.run(text());
        const auto after = faults();
        ASSERT_EQ(after.size(), before + 1) << c.misuse;
        EXPECT_EQ(after.back(), c.fault) << c.misuse;
    }

    const int64_t live = macmodel::liveCount();
    CFStringRef leaked = text();
    EXPECT_EQ(macmodel::liveCount(), live + 1);
    CFRelease(leaked);
    EXPECT_EQ(macmodel::liveCount(), live);
}

// A combined read answers each attribute in order, a failed one as an error value that the seam
// decodes; a copy that succeeds with nothing answers "no value".
TEST_F(Audit, TheFrameworksAnswersReachTheSeamAsDocumented) {
    json desktop = simtest::windowDesktop(
        500, "Gen", {{"AXTitle", "Window"}},
        {{{"id", "field"},
          {"role", "AXTextField"},
          {"attributes", {{"AXValue", "caf\u00E9 \U0001F600"}, {"AXPlaceholderValue", nullptr}}}}});
    simtest::load(desktop.dump());
    platform::AXRef app = platform::axCreateApplication(500);
    auto window = scrivel::elementAttribute(app.get(), "AXFocusedWindow");
    ASSERT_TRUE(window);
    auto children = scrivel::children(window->get());
    ASSERT_EQ(children.size(), 1u);
    platform::AXObject* field = children[0].get();

    platform::AXRef values;
    ASSERT_EQ(
        platform::axCopyMultipleAttributeValues(
            field, {"AXRole", "AXNoSuchAttribute", "AXPlaceholderValue", "AXValue"}, 0, values),
        0);
    auto items = platform::axArrayItems(values.get());
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(platform::axString(items[0].get()), "AXTextField");
    EXPECT_EQ(platform::axPlaceholderCode(items[0].get()), std::nullopt);
    EXPECT_EQ(platform::axPlaceholderCode(items[1].get()), platform::kAttributeUnsupported);
    EXPECT_EQ(platform::axPlaceholderCode(items[2].get()), platform::kNoValue);
    // UTF-16 on the framework's side, UTF-8 again through the backend.
    EXPECT_EQ(platform::axString(items[3].get()), "caf\u00E9 \U0001F600");

    platform::AXRef value;
    EXPECT_EQ(platform::axCopyAttributeValue(field, "AXPlaceholderValue", value),
              platform::kNoValue);
    EXPECT_FALSE(value);
    EXPECT_EQ(platform::axCopyAttributeValue(field, "AXNoSuchAttribute", value),
              platform::kAttributeUnsupported);
    // Stopping at the first failure answers that failure for the whole request.
    EXPECT_EQ(
        platform::axCopyMultipleAttributeValues(field, {"AXRole", "AXNoSuchAttribute"}, 1, values),
        platform::kAttributeUnsupported);
    EXPECT_FALSE(values);
    EXPECT_EQ(faults(), std::vector<std::string>{});
}

}  // namespace

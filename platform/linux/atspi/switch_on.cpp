// Switching on the accessibility tree of an application that builds it only on demand.
//
// GTK, Qt, LibreOffice and Firefox expose their whole tree whenever the accessibility bus is
// on: there is nothing to switch on. Chromium, and every Electron application with it, offers
// only its application object and its windows until an assistive client shows itself; each
// window's one child reads as the null object. Neither the bus's ScreenReaderEnabled
// property (which a desktop also takes as the order to start its screen reader) nor
// IsEnabled set at run time changes that, nor do its properties asked one by one, an
// introspection or event listeners. What does, on the one application asked and for as long
// as it runs, is a request for all the properties of its application object at once
// (Properties.GetAll of the Accessible interface), as an assistive client makes: it answers
// once the tree of its windows and of the pages they show is built. Nothing is written
// anywhere, no setting changes, and no other program sees it.
#include <cstdio>
#include <string>

#include "platform/linux/atspi/atspi_common.h"
#include "platform/linux/atspi/pipelined_requests.h"

namespace platform::atspi {

namespace {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";

// Whether the application's first window shows a tree: its first child is an object. Nothing
// when it has no window or did not answer.
std::optional<bool> windowTreeShown(const NodeRef& app) {
    const ReplyRef reply = send(*app, accessibleInterface, "GetChildren", nullptr);
    GVariant* windows = await(reply);  // owned by the reply
    if (windows == nullptr || !g_variant_is_of_type(windows, G_VARIANT_TYPE("(a(so))"))) {
        return std::nullopt;
    }
    GVariant* list = g_variant_get_child_value(windows, 0);
    NodeRef window;
    if (g_variant_n_children(list) > 0) {
        GVariant* first = g_variant_get_child_value(list, 0);
        window = referenced(first, *app);
        g_variant_unref(first);
    }
    g_variant_unref(list);
    if (!window) return std::nullopt;
    const ReplyRef child =
        send(*window, accessibleInterface, "GetChildAtIndex", g_variant_new("(i)", 0));
    if (await(child) == nullptr) return std::nullopt;
    return objectReply(child, *window) != nullptr;
}

}  // namespace

AXError switchOn(int32_t pid, int timeoutMs) {
    AtspiAccessible* app = applicationFor(pid);
    if (app == nullptr) return kInvalidElement;
    gchar* toolkit = atspi_accessible_get_toolkit_name(app, nullptr);
    const bool chromium = toolkit != nullptr && std::string_view(toolkit) == "Chromium";
    g_free(toolkit);
    if (!chromium) {
        g_object_unref(app);
        return kNothingSwitchedOn;
    }
    const std::string name = displayName(app, pid);
    NodeRef node = nodeOf(static_cast<AtspiAccessible*>(g_object_ref(app)), timeoutMs);
    g_object_unref(app);
    if (!node) return kInvalidElement;
    const std::optional<bool> before = windowTreeShown(node);
    if (before == true) return kNothingSwitchedOn;  // started with its tree on
    const ReplyRef asked = send(*node, "org.freedesktop.DBus.Properties", "GetAll",
                                g_variant_new("(s)", accessibleInterface));
    if (await(asked) == nullptr) return kCannotComplete;
    if (before && windowTreeShown(node) == false) {
        std::fprintf(stderr,
                     "scrivel: %s (pid %d) shows no accessibility tree below its windows; start "
                     "it with --force-renderer-accessibility\n",
                     name.c_str(), static_cast<int>(pid));
        return kNothingSwitchedOn;
    }
    return 0;
}

}  // namespace platform::atspi

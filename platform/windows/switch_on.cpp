// Switching on a browser's accessibility tree. Chromium (and Electron, which is built on it)
// builds the tree of a page only once an accessibility client asks for it: the request that
// does so is WM_GETOBJECT for the client object (MSAA) or for the UI Automation root, sent to
// the window that renders the page. Electron builds its whole tree for known screen readers
// only; the same request switches on what Chromium offers any client. It is sent once per
// process (the caller keeps the record), with the messaging timeout as its bound, so a stuck
// application holds it up no longer than that.
#include "platform/windows/windows_accessibility.h"

namespace platform::windows {

namespace {

// The window class Chromium renders a page into.
constexpr wchar_t renderWindowClass[] = L"Chrome_RenderWidgetHostHWND";
// UI Automation's object id for a window's root element.
constexpr LONG uiaRootObjectId = -25;

struct Search {
    std::vector<HWND> found;
};

BOOL CALLBACK findRenderWindows(HWND window, LPARAM data) {
    wchar_t name[64] = {};
    if (GetClassNameW(window, name, 64) != 0 && lstrcmpW(name, renderWindowClass) == 0) {
        reinterpret_cast<Search*>(data)->found.push_back(window);
    }
    return TRUE;
}

}  // namespace

AXError switchOn(int32_t pid, double seconds) {
    HWND front = frontWindowOf(pid);
    if (front == nullptr) return kNothingSwitchedOn;
    Search search;
    EnumChildWindows(front, findRenderWindows, reinterpret_cast<LPARAM>(&search));
    if (search.found.empty()) return kNothingSwitchedOn;
    const UINT ms = static_cast<UINT>(seconds * 1000) + 1;
    bool answered = false;
    for (HWND window : search.found) {
        DWORD_PTR result = 0;
        for (LONG object : {static_cast<LONG>(OBJID_CLIENT), uiaRootObjectId}) {
            if (SendMessageTimeoutW(window, WM_GETOBJECT, 0, static_cast<LPARAM>(object),
                                    SMTO_ABORTIFHUNG | SMTO_BLOCK, ms, &result) != 0) {
                answered = true;
            }
        }
    }
    return answered ? 0 : kCannotComplete;
}

}  // namespace platform::windows

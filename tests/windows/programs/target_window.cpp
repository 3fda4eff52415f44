// A plain window that covers the screen and writes a line on standard output for each key and
// extra mouse button that reaches it: "ready" once shown, then "down VK", "up VK" (virtual
// keys in hex, Alt's "system" keys alike), "xdown N", "xup N" and "menu" when a released Alt
// would open the menu bar.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace {

void say(const char* format, unsigned value = 0) {
    std::printf(format, value);
    std::fflush(stdout);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // Alt's keys go on to the default handling, which opens the menu bar as it would.
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            say("down %02X\n", static_cast<unsigned>(wParam));
            break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            say("up %02X\n", static_cast<unsigned>(wParam));
            break;
        case WM_XBUTTONDOWN:
            say("xdown %u\n", HIWORD(wParam));
            return TRUE;
        case WM_XBUTTONUP:
            say("xup %u\n", HIWORD(wParam));
            return TRUE;
        case WM_SYSCOMMAND:
            // Said, not done: the menu loop would take the keyboard.
            if ((wParam & 0xFFF0) == SC_KEYMENU) {
                say("menu\n");
                return 0;
            }
            break;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
    // Lines end in a line feed alone, as the test reads them.
    _setmode(_fileno(stdout), _O_BINARY);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"target window";
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    RegisterClassW(&windowClass);
    HWND window =
        CreateWindowExW(0, windowClass.lpszClassName, L"target", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                        0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr,
                        nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    SetForegroundWindow(window);
    SetFocus(window);
    say("ready\n");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

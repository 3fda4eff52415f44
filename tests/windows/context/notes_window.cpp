// A small Win32 application for the scrivel tests under Wine: a window titled "notes.txt" with
// a multi-line edit holding text and a selection, which has the focus, and a password edit.
// It writes "ready" on standard output once its window is in front, then serves its messages
// until it is ended.
#include <windows.h>

namespace {

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"NotesWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, L"NotesWindow", L"notes.txt", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  40, 40, 600, 400, nullptr, nullptr, instance, nullptr);
    HWND notes = CreateWindowExW(0, L"EDIT", L"Milk and eggs for the weekend.",
                                 WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE, 10, 10, 560, 200,
                                 window, nullptr, instance, nullptr);
    HWND password = CreateWindowExW(0, L"EDIT", L"hunter2-secret",
                                    WS_CHILD | WS_VISIBLE | WS_BORDER | ES_PASSWORD, 10, 230, 300,
                                    24, window, nullptr, instance, nullptr);
    (void)password;
    SetForegroundWindow(window);
    SetFocus(notes);
    // "eggs" selected.
    SendMessageW(notes, EM_SETSEL, 9, 13);
    // Straight to the handle: the C runtime's text mode would end the line with CR LF.
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &written, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

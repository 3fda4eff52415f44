// The workspace on Windows: the application in front is the process of the foreground window,
// named by its executable; activations come from a foreground event hook on the main thread.
// Nothing here sends a message to another process, so nothing here waits on a stuck application.
#include "platform/workspace.h"

#include <algorithm>
#include <vector>

#include "platform/windows/windows_accessibility.h"

namespace platform {

namespace windows {

namespace {

std::wstring processImage(int32_t pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return {};
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    const BOOL ok = QueryFullProcessImageNameW(process, 0, path.data(), &size);
    CloseHandle(process);
    if (!ok) return {};
    path.resize(size);
    return path;
}

// The file name without its directory and without ".exe".
std::wstring fileStem(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (name.size() > 4) {
        std::wstring tail = name.substr(name.size() - 4);
        std::transform(tail.begin(), tail.end(), tail.begin(), towlower);
        if (tail == L".exe") name.resize(name.size() - 4);
    }
    return name;
}

// The file description of the executable's version resource, in its first language.
std::wstring fileDescription(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &length) ||
        length < sizeof(Translation)) {
        return {};
    }
    wchar_t key[64];
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription", translations[0].language,
             translations[0].codePage);
    wchar_t* description = nullptr;
    if (!VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&description), &length) ||
        description == nullptr || length == 0) {
        return {};
    }
    return std::wstring(description, wcsnlen(description, length));
}

bool isFrameHost(int32_t pid) {
    std::wstring stem = fileStem(processImage(pid));
    std::transform(stem.begin(), stem.end(), stem.begin(), towlower);
    return stem == L"applicationframehost";
}

struct ProcessWindow {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK findHosted(HWND child, LPARAM data) {
    auto* search = reinterpret_cast<ProcessWindow*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(child, &pid);
    if (pid != search->pid) {
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK findTopLevel(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<ProcessWindow*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

std::function<void(const ActivationNotification&)> activationObserver;

void CALLBACK foregroundChanged(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG, DWORD,
                                DWORD) {
    if (object != OBJID_WINDOW || window == nullptr || !activationObserver) return;
    ActivationNotification notification;
    if (const int32_t pid = windowProcess(window); pid != 0) {
        notification.application = RunningApplication{pid, applicationName(pid)};
    }
    activationObserver(notification);
}

}  // namespace

int32_t windowProcess(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // A Store application's window is a frame of the host process around the application's own.
    if (pid != 0 && isFrameHost(static_cast<int32_t>(pid))) {
        ProcessWindow search{pid, nullptr};
        EnumChildWindows(window, findHosted, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) GetWindowThreadProcessId(search.found, &pid);
    }
    return static_cast<int32_t>(pid);
}

HWND frontWindowOf(int32_t pid) {
    HWND front = GetForegroundWindow();
    if (front != nullptr) front = GetAncestor(front, GA_ROOT);
    if (front != nullptr && windowProcess(front) == pid) return front;
    ProcessWindow search{static_cast<DWORD>(pid), nullptr};
    EnumWindows(findTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::optional<std::string> applicationName(int32_t pid) {
    const std::wstring path = processImage(pid);
    if (path.empty()) return std::nullopt;
    std::wstring name = fileDescription(path);
    if (name.empty()) name = fileStem(path);
    return utf8(name.data(), name.size());
}

std::string windowTitle(HWND window) {
    // For another process's window the system hands the title it keeps, without sending
    // WM_GETTEXT, so a stuck application cannot hold this up.
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring title(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, title.data(), length + 1);
    return utf8(title.data(), static_cast<size_t>(std::max(got, 0)));
}

}  // namespace windows

std::optional<RunningApplication> frontmostApplication() {
    HWND front = GetForegroundWindow();
    if (front == nullptr) return std::nullopt;
    front = GetAncestor(front, GA_ROOT);
    const int32_t pid = windows::windowProcess(front);
    if (pid == 0) return std::nullopt;
    return RunningApplication{pid, windows::applicationName(pid)};
}

void addActivationObserver(std::function<void(const ActivationNotification&)> observer) {
    windows::activationObserver = std::move(observer);
    // Out of context: delivered through the main thread's message loop, which serves the main
    // queue too.
    SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                    windows::foregroundChanged, 0, 0,
                    WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
}

}  // namespace platform

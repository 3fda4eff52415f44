// The parent process on Windows, which keeps no parent link: the id recorded at our creation
// may belong to a process that has ended, and even to a later one that was given the same id.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include "platform/input.h"

namespace platform {

namespace {

// The id of the process that created this one, as the system recorded it; 0 when unknown.
DWORD recordedParent() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

ULONGLONG creationTime(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

}  // namespace

// The parent's id while it runs; 0 once it has ended, or when its id now names a process
// created after this one (so not our parent). As on the other platforms, a parent that has
// ended gives another answer than a running one.
int32_t parentProcessId() {
    const DWORD parent = recordedParent();
    if (parent == 0) return 0;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, parent);
    if (process == nullptr) return 0;
    const ULONGLONG parentCreated = creationTime(process);
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    if (!running || parentCreated == 0 || parentCreated > creationTime(GetCurrentProcess())) {
        return 0;
    }
    return static_cast<int32_t>(parent);
}

}  // namespace platform

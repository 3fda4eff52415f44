// launcher STATUS_FILE COMMAND...: starts the command on this process's own standard handles
// and stays its parent. Appends "pid N" to the status file once the command runs and "exit N"
// once it has ended, then exits with its status.
#include <windows.h>

#include <cstdio>

namespace {

// The command line's next argument, quotes taken off; line goes past it.
const wchar_t* nextArgument(const wchar_t* line, wchar_t* argument, size_t size) {
    while (*line == L' ' || *line == L'\t') ++line;
    bool quoted = false;
    size_t n = 0;
    for (; *line != L'\0' && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
        if (*line == L'"') {
            quoted = !quoted;
        } else if (n + 1 < size) {
            argument[n++] = *line;
        }
    }
    argument[n] = L'\0';
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

FILE* statusFile = nullptr;

void status(const char* what, unsigned long value) {
    std::fprintf(statusFile, "%s %lu\n", what, value);
    std::fflush(statusFile);
}

}  // namespace

int main() {
    static wchar_t ignored[32768], statusPath[32768], command[32768];
    const wchar_t* line = nextArgument(GetCommandLineW(), ignored, 32768);
    line = nextArgument(line, statusPath, 32768);
    lstrcpynW(command, line, 32768);
    statusFile = _wfopen(statusPath, L"a");
    if (statusFile == nullptr) return 126;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child)) {
        status("cannot start", GetLastError());
        return 127;
    }
    status("pid", child.dwProcessId);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    status("exit", code);
    return static_cast<int>(code);
}

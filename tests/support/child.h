// Runs an executable as a child process over real pipes, for process-level tests.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

struct ExitStatus {
    bool exited = false;  // ended by exit(); otherwise by a signal
    int code = 0;         // exit status, or the signal number
    bool operator==(const ExitStatus&) const = default;
};

inline ExitStatus exitedWith(int code) {
    return {true, code};
}
inline ExitStatus killedBy(int signal) {
    return {false, signal};
}

class Child {
  public:
    // Starts path with args (argv[0] is path) and the current environment plus env. With a log
    // file, the child's standard output and error are appended to it instead of pipes: a
    // program that writes much and is never read from (an application's warnings) would
    // otherwise block once a pipe is full.
    Child(const std::string& path, const std::vector<std::string>& args,
          const std::vector<std::pair<std::string, std::string>>& env = {},
          const std::string& logFile = {});
    ~Child();  // kills the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Writes all bytes to the child's standard input (blocks while the pipe is full).
    void write(std::string_view bytes);
    void closeStdin();
    // Closes our read end of the child's standard output, as a host that stops listening does.
    void closeStdout();

    // The next standard-output line without its line feed; nothing on timeout or end of output.
    std::optional<std::string> readLine(double timeoutSeconds = 5);
    // Everything on standard output until the child closes it (or the timeout).
    std::string readStdoutToEnd(double timeoutSeconds = 5);
    std::string readStderrToEnd(double timeoutSeconds = 5);
    // Lines still buffered but not yet handed out, and the rest until end of output.
    std::vector<std::string> remainingLines(double timeoutSeconds = 5);

    // Waits for the child to end; nothing on timeout.
    std::optional<ExitStatus> wait(double timeoutSeconds = 5);
    void signal(int sig);

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string outBuf_, errBuf_;
    std::optional<ExitStatus> status_;
};

// How a child that outlived its parent ended, and what it wrote to standard output that
// whileRunning left unread.
struct Orphaned {
    bool ended = false;  // false when it did not end in time (it is then killed)
    // How it ended, where the system tells a process other than its parent (Linux).
    std::optional<ExitStatus> status;
    std::string output;
};
#ifdef __linux__
inline constexpr bool kOrphanStatusKnown = true;
#else
inline constexpr bool kOrphanStatusKnown = false;
#endif

// Starts path as Child does, but from a middle process that exits once whileRunning returns,
// so the child loses its parent; this process watches it meanwhile (on Linux as its subreaper,
// which collects it).
// whileRunning gets the child's standard output (non-blocking) to learn that it is ready. Its
// standard input stays open throughout, so only the parent's exit can end it.
Orphaned runOrphaned(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::function<void(int stdoutFd)>& whileRunning,
                     double timeoutSeconds = 10);

// Path of a built executable, next to the test binaries' build directory.
std::string executable(const std::string& name);

// A file in a fresh temporary directory that is removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write(const std::string& name, std::string_view content) const;

  private:
    std::string dir_;
};

std::string readFile(const std::string& path);

}  // namespace support

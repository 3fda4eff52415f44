/*
 * Starts test programs and talks to them. Child forks a program with pipes on its standard
 * streams, or a log file in place of output, and gives writes, deadline-bound line reads and
 * waiting. runOrphaned starts a program through a middle process that exits first, so the program
 * loses its parent, and OrphanWatch learns when it ends. Both build a Command before forking, so
 * the forked side only rearranges descriptors and execs. executable, TempDir and readFile resolve
 * program paths and handle the files tests use.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#else
#include <sys/event.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

// Command copies this process's environment from here.
extern char** environ;

namespace support {

namespace {

// Seconds on the steady clock; every deadline in this file is an absolute value of this.
double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The argument and environment lists, built before fork() so that the child only has to exec.
class Command {
  public:
    // argv[0] is the path; each inherited variable also named in env is dropped and the given
    // value appended, so the child sees only one of each.
    Command(const std::string& path, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& env)
        : path_(path) {
        argStrings_.push_back(path);
        argStrings_.insert(argStrings_.end(), args.begin(), args.end());
        // A variable given replaces this process's own: the child would read the first.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            const auto given = [&entry](const auto& kv) {
                // For a given name PATH this matches "PATH=/bin" but not "PATHX=1", nor an entry
                // of just "PATH".
                return entry.size() > kv.first.size() && entry.starts_with(kv.first) &&
                       entry[kv.first.size()] == '=';
            };
            if (std::none_of(env.begin(), env.end(), given)) envStrings_.emplace_back(*e);
        }
        for (const auto& [k, v] : env) envStrings_.push_back(k + "=" + v);
        // Pointers are taken only after both string vectors are complete, since a later push could
        // move the strings' characters.
        for (auto& a : argStrings_) argv_.push_back(a.data());
        argv_.push_back(nullptr);
        for (auto& e : envStrings_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    // A copy would keep argv_ and envp_ pointing into the source's strings.
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // In the forked child, once its descriptors are in place.
    [[noreturn]] void exec() {
        // Restore what the test process may have changed.
        ::signal(SIGPIPE, SIG_DFL);
        // An empty mask unblocks every signal the child inherited blocked across fork.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(path_.c_str(), argv_.data(), envp_.data());
        // Reached only when execve fails; _exit skips this process's exit handlers and stdio
        // buffers copied by fork.
        _exit(127);
    }

  private:
    std::string path_;
    std::vector<std::string> argStrings_, envStrings_;
    std::vector<char*> argv_, envp_;
};

// Reads what is available on a non-blocking fd into buffer, waiting until the deadline; false
// at end of stream or on timeout.
bool fill(int fd, std::string& buffer, double deadline) {
    // Returns true after appending a single chunk; only EAGAIN and EINTR lead to waiting and
    // another read.
    for (;;) {
        char chunk[65536];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            buffer.append(chunk, static_cast<size_t>(n));
            return true;
        }
        if (n == 0) return false;
        if (errno != EAGAIN && errno != EINTR) return false;
        double left = deadline - now();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    }
}

// A status that is not a normal exit is read as a death by signal.
ExitStatus statusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? exitedWith(WEXITSTATUS(waitStatus))
                                 : killedBy(WTERMSIG(waitStatus));
}

// A pipe whose ends are closed on exec; false on failure.
bool makePipe(int (&fds)[2]) {
#ifdef __linux__
    // Atomic, so a child forked meanwhile by another thread cannot inherit the ends.
    return pipe2(fds, O_CLOEXEC) == 0;
#else
    // Unlike pipe2, there is a moment here where a fork from another thread would inherit both
    // ends.
    if (pipe(fds) != 0) return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

// Learns when a grandchild that lost its parent ends. Linux makes this process its subreaper,
// so it is reaped here with its status; elsewhere it goes to the system's first process, and a
// kqueue watch only tells that it ended.
class OrphanWatch {
  public:
    OrphanWatch() {
#ifdef __linux__
        // Descendants that lose their parent are then reparented to this process, so waitpid can
        // reap them.
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("prctl");
#else
        queue_ = kqueue();
        if (queue_ < 0) throw std::runtime_error("kqueue");
#endif
    }
    ~OrphanWatch() {
#ifdef __linux__
        prctl(PR_SET_CHILD_SUBREAPER, 0);
#else
        close(queue_);
#endif
    }
    OrphanWatch(const OrphanWatch&) = delete;
    OrphanWatch& operator=(const OrphanWatch&) = delete;

    // While the middle process still runs, so that the grandchild cannot be gone unseen.
    void watch(pid_t child) {
        child_ = child;
#ifndef __linux__
        struct kevent change;
        // One-shot watch for the process's exit.
        EV_SET(&change, child, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
        // ESRCH: it ended already.
        if (kevent(queue_, &change, 1, nullptr, 0, nullptr) != 0) ended_ = true;
#endif
    }

    // Whether the grandchild ended by the deadline, and how where the system tells.
    bool waitUntil(double deadline, [[maybe_unused]] std::optional<ExitStatus>& status) {
        for (;;) {
#ifdef __linux__
            int st;
            // Fails until the grandchild is reparented here, so the loop keeps polling every 2 ms.
            if (waitpid(child_, &st, WNOHANG) == child_) {
                status = statusOf(st);
                return true;
            }
#else
            struct kevent event;
            const timespec poll{0, 0};
            // ended_ makes later calls answer true at once; no status is given on this path.
            if (ended_ || kevent(queue_, nullptr, 0, &event, 1, &poll) == 1) {
                ended_ = true;
                return true;
            }
#endif
            // Checked after one attempt, so a deadline already past still gets one check.
            if (now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

  private:
    pid_t child_ = -1;
#ifndef __linux__
    int queue_ = -1;
    bool ended_ = false;
#endif
};

}  // namespace

Child::Child(const std::string& path, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env,
             const std::string& logFile) {
    // A child that dies while we write must not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    int inPipe[2], outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    int log = -1;
    // With a log file, standard output and error both append to it and no pipes are made for them.
    if (!logFile.empty()) {
        log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0) throw std::runtime_error("open " + logFile);
    }
    if (!makePipe(inPipe) || (log < 0 && (!makePipe(outPipe) || !makePipe(errPipe)))) {
        throw std::runtime_error("pipe");
    }
    // Built before fork so the child needs no allocation before exec.
    Command command(path, args, env);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // The copies on 0, 1 and 2 lose close-on-exec, so they are the pipe ends that survive
        // exec.
        dup2(inPipe[0], 0);
        dup2(log >= 0 ? log : outPipe[1], 1);
        dup2(log >= 0 ? log : errPipe[1], 2);
        command.exec();
    }
    // The parent drops the child's ends, so end of stream on output comes when the child's copies
    // close, and writes fail once the child closes standard input.
    close(inPipe[0]);
    in_ = inPipe[1];
    if (log >= 0) {
        close(log);
        return;
    }
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    // Non-blocking so fill can wait with poll against a deadline.
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
    // A child never waited for is killed and reaped here.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

// Retries partial writes and EINTR; any other error, such as EPIPE with SIGPIPE ignored, ends the
// write silently.
void Child::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(in_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the child closed its end
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// The child then reads end of input.
void Child::closeStdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void Child::closeStdout() {
    if (out_ >= 0) close(out_);
    out_ = -1;
}

// Returns the text before the first newline, without it, and keeps the rest for the next call; a
// partial line stays buffered when the stream ends or time runs out.
std::optional<std::string> Child::readLine(double timeoutSeconds) {
    double deadline = now() + timeoutSeconds;
    for (;;) {
        auto nl = outBuf_.find('\n');
        if (nl != std::string::npos) {
            std::string line = outBuf_.substr(0, nl);
            outBuf_.erase(0, nl + 1);
            return line;
        }
        if (!fill(out_, outBuf_, deadline)) return std::nullopt;
    }
}

// Reads until end of stream or the deadline, then hands back everything buffered, partial line
// included, and empties the buffer.
std::string Child::readStdoutToEnd(double timeoutSeconds) {
    double deadline = now() + timeoutSeconds;
    while (fill(out_, outBuf_, deadline)) {
    }
    return std::exchange(outBuf_, {});
}

std::string Child::readStderrToEnd(double timeoutSeconds) {
    double deadline = now() + timeoutSeconds;
    while (fill(err_, errBuf_, deadline)) {
    }
    return std::exchange(errBuf_, {});
}

// A last line without a newline is still returned.
std::vector<std::string> Child::remainingLines(double timeoutSeconds) {
    std::string rest = readStdoutToEnd(timeoutSeconds);
    std::vector<std::string> lines;
    std::istringstream in(rest);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::optional<ExitStatus> Child::wait(double timeoutSeconds) {
    // The status is cached because waitpid fails once the child has been reaped.
    if (status_) return status_;
    double deadline = now() + timeoutSeconds;
    for (;;) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = statusOf(st);
            return status_;
        }
        if (now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Child::signal(int sig) {
    ::kill(pid_, sig);
}

// The middle process forks the program, reports its pid through report, then blocks reading
// release until the test closes its end; it then exits and leaves the program orphaned.
Orphaned runOrphaned(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::function<void(int stdoutFd)>& whileRunning, double timeoutSeconds) {
    Command command(path, args, env);
    OrphanWatch orphans;
    int input[2], output[2], release[2], report[2];
    if (!makePipe(input) || !makePipe(output) || !makePipe(release) || !makePipe(report)) {
        throw std::runtime_error("pipe");
    }
    pid_t middle = fork();
    if (middle < 0) throw std::runtime_error("fork");
    if (middle == 0) {
        // So the read on release sees end of stream once the test closes its copy.
        close(release[1]);
        pid_t child = fork();
        if (child == 0) {
            dup2(input[0], 0);
            dup2(output[1], 1);
            command.exec();
        }
        // A failed fork writes -1, which makes started false in the test.
        ssize_t n = ::write(report[1], &child, sizeof child);
        char byte;
        n = ::read(release[0], &byte, 1);  // until the test closes its end
        (void)n;
        _exit(0);
    }
    close(input[0]);
    close(output[1]);
    close(release[0]);
    close(report[1]);
    pid_t child = -1;
    // False also when the middle process ends before writing a full pid.
    const bool started =
        ::read(report[0], &child, sizeof child) == static_cast<ssize_t>(sizeof child) && child > 0;
    close(report[0]);
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    // Registered while the middle process is still blocked, before the program can be reparented.
    if (started) orphans.watch(child);

    // Whatever happens in whileRunning, the child must not outlive the test.
    std::exception_ptr failure;
    if (started) {
        try {
            whileRunning(output[0]);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Releases the middle process, which exits and orphans the program.
    close(release[1]);
    int st;
    while (waitpid(middle, &st, 0) < 0 && errno == EINTR) {
    }
    Orphaned result;
    if (started) {
        // If the program outlives the timeout it is killed, and the second wait only gives it time
        // to end.
        result.ended = orphans.waitUntil(now() + timeoutSeconds, result.status);
        if (!result.ended) {
            ::kill(child, SIGKILL);
            std::optional<ExitStatus> killed;
            orphans.waitUntil(now() + timeoutSeconds, killed);
        }
        // Output is drained after the program ended, so its closed end lets fill stop early.
        const double readDeadline = now() + timeoutSeconds;
        while (fill(output[0], result.output, readDeadline)) {
        }
    }
    // Standard input stays open until here, so the program never read end of input during
    // whileRunning.
    close(input[1]);
    close(output[0]);
    // A failure from whileRunning is rethrown only after the program is gone and the descriptors
    // are closed.
    if (failure) std::rethrow_exception(failure);
    if (!started) throw std::runtime_error("fork");
    return result;
}

namespace {

// SENSORS_PROGRAMS names programs to run in place of others, "from=to,from=to": the same tests
// then run through another build of a program (tests/macos_model).
std::string substitute(const std::string& name) {
    // With "a=b,c=d", the name c becomes d; items without '=' are skipped and the first match
    // wins.
    const char* list = std::getenv("SENSORS_PROGRAMS");
    if (list == nullptr) return name;
    std::string_view rest(list);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto item = rest.substr(0, comma);
        const auto equals = item.find('=');
        if (equals != std::string_view::npos && item.substr(0, equals) == name) {
            return std::string(item.substr(equals + 1));
        }
        // No comma left means this was the last item.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return name;
}

}  // namespace

std::string executable(const std::string& name) {
    const char* dir = std::getenv("SENSORS_BIN_DIR");
    // SENSORS_BIN_DIR overrides the build's BIN_DIR.
    return std::string(dir != nullptr ? dir : BIN_DIR) + "/" + substitute(name);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sensors-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern in place.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // error_code form, so a failed removal cannot throw from the destructor.
    std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::write(const std::string& name, std::string_view content) const {
    std::string p = path(name);
    // The temporary stream closes at the end of this statement, so the file is complete when its
    // path is returned; write failures are not reported.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // Copies the whole file as raw bytes, with no newline conversion.
    s << in.rdbuf();
    return s.str();
}

}  // namespace support

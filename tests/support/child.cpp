#include "tests/support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace support {

namespace {

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Child::Child(const std::string& path, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env) {
    // A child that dies while we write must not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
        pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    std::vector<std::string> argStrings{path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // Restore what the test process may have changed.
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
}

Child::~Child() {
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    close(err_);
}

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

void Child::closeStdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void Child::closeStdout() {
    if (out_ >= 0) close(out_);
    out_ = -1;
}

// Reads what is available into buffer, waiting until the deadline; false at end of stream or
// on timeout.
bool Child::fill(int fd, std::string& buffer, double deadline) {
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

std::vector<std::string> Child::remainingLines(double timeoutSeconds) {
    std::string rest = readStdoutToEnd(timeoutSeconds);
    std::vector<std::string> lines;
    std::istringstream in(rest);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::optional<ExitStatus> Child::wait(double timeoutSeconds) {
    if (status_) return status_;
    double deadline = now() + timeoutSeconds;
    for (;;) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(st) ? exitedWith(WEXITSTATUS(st)) : killedBy(WTERMSIG(st));
            return status_;
        }
        if (now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Child::signal(int sig) {
    ::kill(pid_, sig);
}

std::string executable(const std::string& name) {
    const char* dir = std::getenv("SENSORS_BIN_DIR");
    return std::string(dir != nullptr ? dir : BIN_DIR) + "/" + name;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sensors-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::write(const std::string& name, std::string_view content) const {
    std::string p = path(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace support

// What the hostile-host tests of both programs share: a child started with a standard
// descriptor closed, and the memory figures of a child.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child.h"

extern char** environ;

namespace support {

// Sanitizer runtimes keep freed memory for themselves: memory figures hold in plain builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool plainBuild = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool plainBuild = false;
#else
inline constexpr bool plainBuild = true;
#endif
#else
inline constexpr bool plainBuild = true;
#endif

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 when it is not there.
inline long statusKiB(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// Starts a program with one of its standard descriptors closed, as a careless host might.

class ClosedDescriptorChild {
  public:
    // path with args; the descriptor `closed` (0, 1 or 2) is closed in the child, the other
    // two are pipes (standard input written through write(), output and error discarded).
    ClosedDescriptorChild(const std::string& path, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env, int closed) {
        ::signal(SIGPIPE, SIG_IGN);  // writing to a child that does not read must not kill us
        int in[2];
        if (::pipe(in) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd <= 2; ++fd) {
            if (fd == closed) {
                posix_spawn_file_actions_addclose(&actions, fd);
            } else if (fd == 0) {
                posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            } else {
                posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
            }
        }
        posix_spawn_file_actions_addclose(&actions, in[1]);
        if (in[0] != 0) posix_spawn_file_actions_addclose(&actions, in[0]);
        std::vector<std::string> strings;
        for (char** e = environ; *e != nullptr; ++e) strings.emplace_back(*e);
        for (const auto& [key, value] : env) strings.push_back(key + "=" + value);
        std::vector<char*> envp, argv = {const_cast<char*>(path.c_str())};
        for (auto& s : strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argStrings = args;
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The signal dispositions and mask a host would give it, whatever the test set.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data()) !=
            0) {
            std::abort();
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        in_ = in[1];
    }
    ~ClosedDescriptorChild() {
        closeStdin();
        if (!status_) {
            ::kill(pid_, SIGKILL);
            wait(5);
        }
    }

    void write(const std::string& bytes) {
        if (in_ >= 0 && ::write(in_, bytes.data(), bytes.size()) < 0) closeStdin();
    }
    void closeStdin() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }

    std::optional<ExitStatus> wait(double timeoutSeconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        while (!status_) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = WIFEXITED(raw) ? exitedWith(WEXITSTATUS(raw)) : killedBy(WTERMSIG(raw));
            } else if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    std::optional<ExitStatus> status_;
};

}  // namespace support

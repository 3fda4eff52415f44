// kestrune's evdev backend: a key press written to a virtual keyboard, to its "KEY_DOWN" line on
// the listener's standard output. Runs where kestrune can grab devices (the test VM; see
// bench/evdev_latency.py). The floor is the same press read straight from the keyboard's own
// event device, the kernel's share of the path; the figure is timed in the same run.
//   evdev_latency PRESSES KESTRUNE
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/stats.h"

namespace {

void emit(int fd, int type, int code, int value) {
    input_event event{};
    event.type = static_cast<uint16_t>(type);
    event.code = static_cast<uint16_t>(code);
    event.value = value;
    if (write(fd, &event, sizeof event) != sizeof event) std::exit(1);
}

void key(int fd, int value) {
    emit(fd, EV_KEY, KEY_A, value);
    emit(fd, EV_SYN, SYN_REPORT, 0);
}

// The event node of the virtual keyboard, from its sysfs name.
std::string nodeOf(int uinput) {
    char sysname[64] = {};
    ioctl(uinput, UI_GET_SYSNAME(sizeof sysname), sysname);
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string("/sys/class/input/") + sysname)) {
        if (entry.path().filename().string().rfind("event", 0) == 0) {
            return "/dev/input/" + entry.path().filename().string();
        }
    }
    return {};
}

bool grabbedByOther(const std::string& node) {
    int fd = open(node.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool held = ioctl(fd, EVIOCGRAB, 1) < 0;
    if (!held) ioctl(fd, EVIOCGRAB, 0);
    close(fd);
    return held;
}

// Waits for a readable descriptor; false after ten seconds.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 10000) == 1;
}

void report(const char* figure, int count, const std::vector<double>& micros,
            const std::vector<double>& floor) {
    std::printf(
        "{\"figure\":\"%s\",\"count\":%d,\"median_us\":%.0f,\"p99_us\":%.0f,"
        "\"floor_median_us\":%.0f,\"floor_p99_us\":%.0f}\n",
        figure, count, bench::percentile(micros, 0.5), bench::percentile(micros, 0.99),
        bench::percentile(floor, 0.5), bench::percentile(floor, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc == 3 ? std::atoi(argv[1]) : 0;
    if (count <= 0) {
        std::fprintf(stderr, "usage: evdev_latency PRESSES KESTRUNE  (PRESSES > 0)\n");
        return 2;
    }
    int uinput = open("/dev/uinput", O_WRONLY | O_CLOEXEC);
    if (uinput < 0) {
        std::perror("/dev/uinput");
        return 1;
    }
    ioctl(uinput, UI_SET_EVBIT, EV_KEY);
    ioctl(uinput, UI_SET_KEYBIT, KEY_A);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::strcpy(setup.name, "latency keyboard");
    if (ioctl(uinput, UI_DEV_SETUP, &setup) < 0 || ioctl(uinput, UI_DEV_CREATE) < 0) return 1;
    const std::string node = nodeOf(uinput);

    // The floor: the keyboard's own node, read by this process alone.
    std::vector<double> floor;
    {
        int reader = open(node.c_str(), O_RDONLY | O_CLOEXEC);
        if (reader < 0) return 1;
        for (int i = 0; i < count; ++i) {
            input_event events[8];
            const double start = bench::now();
            key(uinput, 1);
            if (!readable(reader) || read(reader, events, sizeof events) <= 0) return 1;
            floor.push_back((bench::now() - start) * 1e6);
            key(uinput, 0);
            readable(reader);
            if (read(reader, events, sizeof events) <= 0) return 1;
        }
        close(reader);
    }

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execl(argv[2], argv[2], static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    for (int tries = 0; !grabbedByOther(node); ++tries) {
        if (tries == 1200) {
            std::fprintf(stderr, "kestrune never grabbed the keyboard\n");
            kill(pid, SIGKILL);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::vector<double> micros;
    std::string pending;
    for (int i = 0; i < count; ++i) {
        const double start = bench::now();
        key(uinput, 1);
        while (pending.find('\n') == std::string::npos) {
            char buffer[256];
            if (!readable(out[0])) return 1;
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) return 1;
            pending.append(buffer, static_cast<size_t>(n));
        }
        micros.push_back((bench::now() - start) * 1e6);
        const std::string line = pending.substr(0, pending.find('\n'));
        pending.erase(0, line.size() + 1);
        if (line != "KEY_DOWN") {
            std::fprintf(stderr, "unexpected line %s\n", line.c_str());
            return 1;
        }
        key(uinput, 0);
    }
    close(in[1]);  // end of input ends the listener
    waitpid(pid, nullptr, 0);
    report("evdev key press to line (VM)", count, micros, floor);
    return 0;
}

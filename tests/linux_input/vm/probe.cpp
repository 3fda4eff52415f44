// Runs inside the test VM beside kestrune, and shows what the kernel's input layer sees:
//   input_probe record FILE     appends "virtual|device CODE VALUE" for every key and button
//                               event on every input device, new ones included ("virtual":
//                               one of kestrune's own virtual devices)
//   input_probe grabs           prints "grabbed NAME" for every device another process holds
//                               grabbed, then "checked N"
//   input_probe fn              a virtual keyboard of its own with KEY_FN: once kestrune holds
//                               it, taps Fn, then Fn with A
//   input_probe led NAME        lights Caps Lock on kestrune's twin of the keyboard NAME, as a
//                               desktop would, and waits for the keyboard itself to light it
//   input_probe as UID PROG...  runs PROG with that user and group id and no other groups
#include <fcntl.h>
#include <grp.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

bool ours(int fd) {
    char phys[256] = {};
    ioctl(fd, EVIOCGPHYS(sizeof phys - 1), phys);
    return std::strncmp(phys, "kestrune/", 9) == 0;
}

std::vector<std::string> eventNodes() {
    std::vector<std::string> nodes;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/input")) {
        if (entry.path().filename().string().rfind("event", 0) == 0) {
            nodes.push_back(entry.path().string());
        }
    }
    return nodes;
}

int record(const char* file) {
    FILE* out = std::fopen(file, "a");
    if (out == nullptr) return 1;
    int notify = inotify_init1(IN_NONBLOCK);
    inotify_add_watch(notify, "/dev/input", IN_CREATE | IN_ATTRIB);
    std::map<std::string, std::pair<int, bool>> open;  // node: descriptor, ours
    for (;;) {
        for (const auto& node : eventNodes()) {
            if (open.contains(node)) continue;
            int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) open[node] = {fd, ours(fd)};
        }
        std::vector<pollfd> fds{{notify, POLLIN, 0}};
        std::vector<std::string> names{""};
        for (const auto& [node, entry] : open) {
            fds.push_back({entry.first, POLLIN, 0});
            names.push_back(node);
        }
        poll(fds.data(), fds.size(), -1);
        char buffer[4096];
        while (read(notify, buffer, sizeof buffer) > 0) {
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            input_event events[64];
            ssize_t n = read(fds[i].fd, events, sizeof events);
            if (n <= 0 && errno != EAGAIN) {
                close(fds[i].fd);
                open.erase(names[i]);
                continue;
            }
            for (ssize_t k = 0; k < n / static_cast<ssize_t>(sizeof(input_event)); ++k) {
                if (events[k].type != EV_KEY) continue;
                std::fprintf(out, "%s %d %d\n", open[names[i]].second ? "virtual" : "device",
                             events[k].code, events[k].value);
            }
            std::fflush(out);
        }
    }
}

int grabs() {
    int checked = 0;
    for (const auto& node : eventNodes()) {
        int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) continue;
        ++checked;
        char name[256] = {};
        ioctl(fd, EVIOCGNAME(sizeof name - 1), name);
        if (ioctl(fd, EVIOCGRAB, 1) < 0) {
            std::printf("grabbed %s\n", name);
        } else {
            ioctl(fd, EVIOCGRAB, 0);
        }
        close(fd);
    }
    std::printf("checked %d\n", checked);
    return 0;
}

void emit(int fd, int type, int code, int value) {
    input_event event{};
    event.type = static_cast<uint16_t>(type);
    event.code = static_cast<uint16_t>(code);
    event.value = value;
    if (write(fd, &event, sizeof event) != sizeof event) std::exit(1);
}

void key(int fd, int code, int value) {
    emit(fd, EV_KEY, code, value);
    emit(fd, EV_SYN, SYN_REPORT, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

int fnKeyboard() {
    int fd = ::open("/dev/uinput", O_WRONLY);
    if (fd < 0) return 1;
    ioctl(fd, UI_SET_EVBIT, EV_KEY);
    for (int code : {KEY_FN, KEY_A, KEY_LEFTSHIFT}) ioctl(fd, UI_SET_KEYBIT, code);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::strcpy(setup.name, "probe fn keyboard");
    ioctl(fd, UI_SET_PHYS, "probe");
    if (ioctl(fd, UI_DEV_SETUP, &setup) < 0 || ioctl(fd, UI_DEV_CREATE) < 0) return 1;
    char sysname[64] = {};
    ioctl(fd, UI_GET_SYSNAME(sizeof sysname), sysname);
    std::string node;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string("/sys/class/input/") + sysname)) {
        if (entry.path().filename().string().rfind("event", 0) == 0) {
            node = "/dev/input/" + entry.path().filename().string();
        }
    }
    // Taken once kestrune holds it grabbed.
    for (int tries = 0;; ++tries) {
        int probe = ::open(node.c_str(), O_RDONLY);
        bool held = probe >= 0 && ioctl(probe, EVIOCGRAB, 1) < 0;
        if (probe >= 0 && !held) ioctl(probe, EVIOCGRAB, 0);
        if (probe >= 0) close(probe);
        if (held) break;
        if (tries == 1500) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    key(fd, KEY_FN, 1);
    key(fd, KEY_FN, 0);
    key(fd, KEY_FN, 1);
    key(fd, KEY_A, 1);
    key(fd, KEY_A, 0);
    key(fd, KEY_FN, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ioctl(fd, UI_DEV_DESTROY);
    return 0;
}

bool capsLit(int fd) {
    unsigned char leds[(LED_CNT + 7) / 8] = {};
    return ioctl(fd, EVIOCGLED(sizeof leds), leds) >= 0 && (leds[0] & (1 << LED_CAPSL)) != 0;
}

int led(const std::string& name) {
    int twin = -1, real = -1;
    for (const auto& node : eventNodes()) {
        int fd = ::open(node.c_str(), O_RDWR);
        char found[256] = {};
        ioctl(fd, EVIOCGNAME(sizeof found - 1), found);
        if (fd >= 0 && name == found) {
            (ours(fd) ? twin : real) = fd;
        } else if (fd >= 0) {
            close(fd);
        }
    }
    if (twin < 0 || real < 0 || capsLit(real)) return 1;
    emit(twin, EV_LED, LED_CAPSL, 1);
    emit(twin, EV_SYN, SYN_REPORT, 0);
    for (int tries = 0; !capsLit(real); ++tries) {
        if (tries == 1500) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    emit(twin, EV_LED, LED_CAPSL, 0);
    emit(twin, EV_SYN, SYN_REPORT, 0);
    std::printf("lit\n");
    return 0;
}

int asUser(char** argv) {
    const auto id = static_cast<unsigned>(std::atoi(argv[0]));
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) return 125;
    execv(argv[1], argv + 1);
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "record" && argc == 3) return record(argv[2]);
    if (what == "grabs") return grabs();
    if (what == "fn") return fnKeyboard();
    if (what == "led" && argc == 3) return led(argv[2]);
    if (what == "as" && argc >= 4) return asUser(argv + 2);
    std::fprintf(stderr,
                 "usage: input_probe record FILE | grabs | fn | led NAME | as UID PROG...\n");
    return 2;
}

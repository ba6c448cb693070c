// A private X display for the tests that drive the real window: Xvfb on a
// display number no other X server uses.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Process.h"

namespace testsupport {

// A free X display number for a private Xvfb.
inline int FreeDisplay() {
    for (int n = 100 + getpid() % 300;; ++n) {
        struct stat st {};
        if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) != 0 &&
            stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) != 0) {
            return n;
        }
    }
}

// Starts Xvfb on a free display and waits until it listens; `display`
// becomes ":N". Null when it did not come up.
inline std::unique_ptr<Process> StartXvfb(std::string& display) {
    display = ":" + std::to_string(FreeDisplay());
    auto xvfb = std::make_unique<Process>(std::vector<std::string>{
        "Xvfb", display, "-screen", "0", "1024x700x24", "-nolisten", "tcp"});
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    if (!Eventually([&] { return access(socket.c_str(), F_OK) == 0; }, std::chrono::seconds(10)))
        return nullptr;
    return xvfb;
}

}  // namespace testsupport

// Searches with the installed registry until a device is listed (at most
// the given seconds), then prints it: "found HOST IP VENDOR". Exit status 0
// when a device was found, 1 when none.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "netcommon/SafeText.h"
#include "searchlib/DeviceSearchInterface.h"

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    CDeviceSearchInterface& registry = *CDeviceSearchInterface::GetInstance();
    registry.SetReportStream(nullptr);
    registry.DeviceSearchDllInit(nullptr, false, nullptr, true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto nextSearch = std::chrono::steady_clock::now();
    std::vector<deviceinfo> list;
    while (std::chrono::steady_clock::now() < end) {
        if (std::chrono::steady_clock::now() >= nextSearch) {
            registry.SendSearchDeviceCommand(nullptr);
            nextSearch += std::chrono::seconds(2);
        }
        registry.GetDeviceList(list);
        if (!list.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    registry.DeviceSearchDllExit();
    for (const deviceinfo& d : list) {
        std::printf("found %s %s %s\n", SafeField(d.host).c_str(), SafeField(d.ip).c_str(),
                    SafeField(d.factory).c_str());
    }
    return list.empty() ? 1 : 0;
}

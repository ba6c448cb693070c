// Test-side access to the simulated network that `netlab run` built around
// this process (the finder host): device hosts and simulated devices.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Process.h"

namespace testsupport {

class Netlab {
public:
    // Reads NETLAB_ID and NETLAB_SCRIPT from the environment.
    Netlab();

    // Adds LAN C (198.19.0.0/24) behind a router on LAN A (198.51.100.254,
    // 198.19.0.1); the finder routes to LAN C through it.
    void AddRouter() const;
    // Adds a device host on LAN "A" (198.51.100.0/24), "B" (203.0.113.0/24),
    // "AB" (both) or "C" (behind the router). An address may carry its own
    // prefix ("198.18.250.7/24"); without one it gets /24.
    void AddHost(const std::string& name, const std::string& lan,
                 const std::vector<std::string>& addresses) const;
    // Starts a dbus-daemon and an avahi-daemon of the host's own (host
    // "finder" too), listening on `interfaces` ("eth0", "lanA,lanB"), and
    // returns the bus address for DBUS_SYSTEM_BUS_ADDRESS.
    std::string StartAvahi(const std::string& host, const std::string& interfaces) const;
    // Stops the host's avahi-daemon the ordinary way (it says goodbye).
    void StopAvahi(const std::string& host) const;
    // Runs avahi-publish in a host against its bus with these arguments
    // ("-s", NAME, TYPE, PORT, TXT...) and waits until the service is
    // established.
    std::unique_ptr<Process> Publish(const std::string& host, const std::string& bus,
                                     const std::vector<std::string>& args) const;
    // Starts a command in a host, its standard error joined to its standard
    // output; the Process's pid is the command's own. Start and Exec refuse
    // a system program that scripts/lib/test-tools does not list (Tools.h).
    std::unique_ptr<Process> Start(const std::string& host,
                                   const std::vector<std::string>& command) const;
    // Runs a command in a host and returns its exit status.
    int Exec(const std::string& host, const std::vector<std::string>& command) const;
    // Starts devicesim in a host with these arguments and waits until it is
    // ready (its announcements are out).
    std::unique_ptr<Process> StartDevices(const std::string& host,
                                          const std::vector<std::string>& simArgs) const;

private:
    std::string id_, script_;
};

// "ip=..,vendor=..,..." for devicesim --device.
std::string DeviceSpec(const std::string& ip, const std::string& vendor, const std::string& host,
                       const std::string& product, const std::string& id = "");

}  // namespace testsupport

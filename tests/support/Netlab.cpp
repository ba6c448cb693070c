#include "Netlab.h"

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

Netlab::Netlab() {
    const char* id = std::getenv("NETLAB_ID");
    const char* script = std::getenv("NETLAB_SCRIPT");
    if (id == nullptr || script == nullptr) throw std::runtime_error("not inside netlab run");
    id_ = id;
    script_ = script;
}

void Netlab::AddRouter() const {
    if (RunCommand({script_, "router", id_}) != 0) throw std::runtime_error("netlab router failed");
}

void Netlab::AddHost(const std::string& name, const std::string& lan,
                     const std::vector<std::string>& addresses) const {
    std::vector<std::string> argv = {script_, "host", id_, name, lan};
    argv.insert(argv.end(), addresses.begin(), addresses.end());
    if (RunCommand(argv) != 0) throw std::runtime_error("netlab host " + name + " failed");
}

std::unique_ptr<Process> Netlab::StartDevices(const std::string& host,
                                              const std::vector<std::string>& simArgs) const {
    std::vector<std::string> argv = {script_, "exec", id_, host, DEVICESIM_PATH};
    argv.insert(argv.end(), simArgs.begin(), simArgs.end());
    auto sim = std::make_unique<Process>(argv);
    if (!sim->WaitForOutput("ready", std::chrono::seconds(10))) {
        throw std::runtime_error("devicesim in " + host + " did not start: " + sim->Stderr());
    }
    return sim;
}

std::string DeviceSpec(const std::string& ip, const std::string& vendor, const std::string& host,
                       const std::string& product, const std::string& id) {
    return "ip=" + ip + ",vendor=" + vendor + ",host=" + host + ",product=" + product +
           ",id=" + (id.empty() ? "id-" + ip : id);
}

}  // namespace testsupport

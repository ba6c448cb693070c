/*
 * Drives the netlab script named in NETLAB_SCRIPT for the run named in NETLAB_ID. Each method
 * builds an argv of script, verb, run id and host. It then either runs it to its exit status
 * through RunCommand or starts it as a Process the caller owns. Starters whose child must be ready
 * first wait for a word on its output and throw with its standard error when it does not come. The
 * constructor throws outside such a run, so every later call has both values.
 */
#include "Netlab.h"

#include <cstdlib>
#include <stdexcept>

#include "Tools.h"

namespace testsupport {

Netlab::Netlab() {
    const char* id = std::getenv("NETLAB_ID");
    const char* script = std::getenv("NETLAB_SCRIPT");
    // Both variables are needed: every command names the script and the run.
    if (id == nullptr || script == nullptr) throw std::runtime_error("not inside netlab run");
    id_ = id;
    script_ = script;
}

void Netlab::AddRouter() const {
    if (RunCommand({script_, "router", id_}) != 0) throw std::runtime_error("netlab router failed");
}

std::string Netlab::StartAvahi(const std::string& host, const std::string& interfaces) const {
    Process start({script_, "avahi", id_, host, interfaces});
    // Wait gives -1 when the script has not ended within 20 seconds, so a hang is a failure too.
    if (start.Wait(std::chrono::seconds(20)) != 0) {
        throw std::runtime_error("netlab avahi " + host + " failed: " + start.Stderr());
    }
    std::string bus = start.Stdout();
    while (!bus.empty() && (bus.back() == '\n' || bus.back() == '\r')) bus.pop_back();
    return bus;
}

int Netlab::Exec(const std::string& host, const std::vector<std::string>& command) const {
    CheckListed(command);
    std::vector<std::string> argv = {script_, "exec", id_, host};
    argv.insert(argv.end(), command.begin(), command.end());
    return RunCommand(argv);
}

std::unique_ptr<Process> Netlab::Start(const std::string& host,
                                       const std::vector<std::string>& command) const {
    CheckListed(command);
    // In sh -c, the lone "sh" after the script fills $0, so "$@" is exactly `command`. exec
    // replaces the shell, so the pid is the command's own. 2>&1 puts errors into the output file
    // that WaitForOutput reads.
    std::vector<std::string> argv = {script_, "exec", id_, host, "sh", "-c", "exec \"$@\" 2>&1",
                                     "sh"};
    argv.insert(argv.end(), command.begin(), command.end());
    return std::make_unique<Process>(argv);
}

void Netlab::StopAvahi(const std::string& host) const {
    const std::string pidFile = "/tmp/netlab-" + id_ + "-" + host + "/avahi.pid";
    // The exit status is not looked at. A missing pid file just leaves kill with nothing to
    // signal.
    RunCommand({"sh", "-c", "kill -TERM $(cat '" + pidFile + "')"});
}

std::unique_ptr<Process> Netlab::Publish(const std::string& host, const std::string& bus,
                                         const std::vector<std::string>& args) const {
    CheckListed({"avahi-publish"});
    // avahi-publish says "Established" on standard error; exec keeps the pid.
    std::vector<std::string> argv = {
        script_, "exec", id_, host, "sh", "-c", "exec avahi-publish \"$@\" 2>&1", "avahi-publish"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto publisher =
        std::make_unique<Process>(argv, std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + bus});
    if (!publisher->WaitForOutput("Established", std::chrono::seconds(10))) {
        throw std::runtime_error("avahi-publish in " + host + " failed: " + publisher->Stderr());
    }
    return publisher;
}

void Netlab::AddHost(const std::string& name, const std::string& lan,
                     const std::vector<std::string>& addresses) const {
    std::vector<std::string> argv = {script_, "host", id_, name, lan};
    argv.insert(argv.end(), addresses.begin(), addresses.end());
    if (RunCommand(argv) != 0) throw std::runtime_error("netlab host " + name + " failed");
}

std::unique_ptr<Process> Netlab::StartDevices(const std::string& host,
                                              const std::vector<std::string>& simArgs) const {
    // No shell wrapper here, so "ready" must appear on devicesim's own standard output, and its
    // errors stay in Stderr for the exception.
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
    // An empty `id` becomes "id-" followed by the ip, so devices built without one still get
    // distinct ids.
    return "ip=" + ip + ",vendor=" + vendor + ",host=" + host + ",product=" + product +
           ",id=" + (id.empty() ? "id-" + ip : id);
}

}  // namespace testsupport

// What the end-to-end tests of nasfinder-cli share: the program's command
// line, the simulated network with its device hosts, a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Netlab.h"
#include "Process.h"
#include "Tools.h"

using nlohmann::json;
using testsupport::DeviceSpec;
using testsupport::Process;

inline std::vector<std::string> Cli(std::vector<std::string> args) {
    args.insert(args.begin(), NASFINDER_CLI);
    return args;
}

inline size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The MAC address of a device host's eth0 ("" when it cannot be read).
inline std::string HostMac(const std::string& host) {
    std::string out;
    testsupport::RunCommand({std::getenv("NETLAB_SCRIPT"), "exec", std::getenv("NETLAB_ID"), host,
                             "ip", "-o", "link", "show", "eth0"},
                            &out);
    const size_t at = out.find("link/ether ");
    return at == std::string::npos ? "" : out.substr(at + 11, 17);
}

class CliTest : public testing::Test {
protected:
    std::unique_ptr<Process> Sim(const std::string& host, const std::string& lan,
                                 const std::vector<std::string>& devices,
                                 std::vector<std::string> extra = {}) {
        std::vector<std::string> ips, args;
        for (const std::string& device : devices) {
            ips.push_back(device.substr(3, device.find(',') - 3));
            args.push_back("--device");
            args.push_back(device);
        }
        lab_.AddHost(host, lan, ips);
        args.insert(args.end(), extra.begin(), extra.end());
        return lab_.StartDevices(host, args);
    }
    // Five served vendors across both LANs, and two others.
    void MixedNetwork() {
        sims_.push_back(Sim("a", "A",
                            {DeviceSpec("198.51.100.10", "Vorn", "vorn-a", "V4"),
                             DeviceSpec("198.51.100.11", "kestra", "kestra-a", "K2"),
                             DeviceSpec("198.51.100.12", "ACME", "acme-a", "X1")}));
        sims_.push_back(Sim("b", "B",
                            {DeviceSpec("203.0.113.10", "TALMO", "talmo-b", "T1"),
                             DeviceSpec("203.0.113.11", "zorve", "zorve-b", "Z9"),
                             DeviceSpec("203.0.113.12", "QUAMBER", "quamber-b", "Q5"),
                             DeviceSpec("203.0.113.13", "VORNX", "vornx-b", "W")}));
    }
    static int Run(Process& p) { return p.Wait(std::chrono::seconds(30)); }

    testsupport::Netlab lab_;
    std::vector<std::unique_ptr<Process>> sims_;
};

// A temporary directory, removed with the test.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/clitest-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
    }
    ~TempDir() { testsupport::RunCommand({"rm", "-rf", path_}); }
    const std::string& path() const { return path_; }
    std::string LogText() const {
        std::string log;
        testsupport::RunCommand({"sh", "-c", "cat " + path_ + "/*SearchDeviceLog.txt"}, &log);
        return log;
    }

private:
    std::string path_;
};

// Checks `text` (a JSON list of rows, or one row a line as --watch prints
// them) against the row schema.
inline void ExpectValidRows(const std::string& text) {
    TempDir dir;
    std::ofstream(dir.path() + "/rows.json") << text;
    std::string verdict;
    EXPECT_EQ(
        testsupport::RunCommand(
            {"/usr/bin/python3", VALIDATE_JSON, ROW_SCHEMA, dir.path() + "/rows.json"}, &verdict),
        0)
        << verdict;
}

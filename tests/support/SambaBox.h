// A real Samba server in a device host of the simulated network, for the
// tests of a row's details: nmbd (so that the NetBIOS search lists it) and,
// unless told otherwise, smbd with the shares Photos (its comment carries
// control bytes), Backups and the hidden Secret$, each open to a guest.
// Its configuration and state live in a directory of its own; the daemons
// end and the directory goes with the object.
//
// Threads: the test's. Needs the tools nmbd and smbd (REQUIRE_TOOLS).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Netlab.h"
#include "Process.h"

namespace testsupport {

// What a guest may do on a box whose [global] section gets these lines.
extern const char* const kSambaGuest;

class SambaBox {
public:
    // Adds host `host` on `lan` at `ip` and starts the daemons there, its
    // NetBIOS name `name`; `global` adds lines to [global]. `smbd` false:
    // nmbd alone (the box is listed, its port 445 is someone else's).
    // Returns once the box answers a node status request and, with smbd, a
    // connection to port 445; `ready()` says whether it did.
    SambaBox(const Netlab& lab, const std::string& host, const std::string& lan,
             const std::string& ip, const std::string& name, const std::string& global,
             bool smbd = true);
    ~SambaBox();
    SambaBox(const SambaBox&) = delete;
    SambaBox& operator=(const SambaBox&) = delete;

    bool ready() const { return ready_; }
    // The daemons' output, for a failure's message.
    std::string Output() const;

private:
    std::string dir_;
    std::vector<std::unique_ptr<Process>> daemons_;
    bool ready_ = false;
};

}  // namespace testsupport

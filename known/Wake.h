// Wake-on-LAN: the magic packet, which network a box sleeps on, and the
// send. A sleeping network card looks at every frame for six 0xFF bytes
// followed by its own MAC address sixteen times; a broadcast on the box's
// LAN reaches it without an ARP entry, which a sleeping box no longer keeps
// alive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "State.h"
#include "netcommon/LocalInterfaces.h"

namespace known {

// UDP port 9 ("discard"): what the usual tools send to.
constexpr int kWakePort = 9;
// Copies sent, as the usual tools do: one lost frame must not leave the box
// asleep.
constexpr int kWakeCopies = 3;

// The 102 bytes for `mac` ("aa:bb:cc:dd:ee:ff"); "" when it is no MAC. Pure.
std::string MagicPacket(const std::string& mac);

// The local address whose subnet holds `ip`; the longest prefix wins.
// nullopt when none does (the box is behind a router, where a broadcast
// does not reach). Pure.
std::optional<LocalAddress> WakeInterface(const std::string& ip,
                                          const std::vector<LocalAddress>& local);

// Sends kWakeCopies magic packets for `mac` to 255.255.255.255:9 out of the
// interface `index` (IP_PKTINFO picks it, whatever the default route). ""
// when sent, else why not. Any thread.
std::string SendMagicPacket(const std::string& mac, unsigned index);

// What came of a wake-up.
struct WakeOutcome {
    enum class Kind {
        Sent,         // the packets went out on `lan`
        Unreachable,  // its last address is on none of this machine's networks
        Failed,       // the send on `lan` failed: `error`
    };
    Kind kind = Kind::Sent;
    std::string lan;  // the interface (Sent, Failed)
    std::string error;
};

// The one wake-up of both front ends: the magic packets for `box` on the
// network of its last address among `local` (WakeInterface,
// SendMagicPacket). Any thread.
WakeOutcome WakeBox(const Entry& box, const std::vector<LocalAddress>& local);

// What both front ends say of an outcome, in one wording. The window looks
// `key` up in its language file (`window`, English, where the file lacks
// it) and fills its %1, %2, %3 with `fields` in order; the terminal prints
// `terminal`, the English with the fields in. The box's name is untrusted
// text: escaped (its address where it has none). Pure.
struct WakeSentence {
    const char* key;
    const char* window;
    std::vector<std::string> fields;
    std::string terminal;
};
WakeSentence SayWake(const Entry& box, const WakeOutcome& outcome);

}  // namespace known

// Wake-on-LAN: the magic packet, which network a box sleeps on, and the
// send. A sleeping network card looks at every frame for six 0xFF bytes
// followed by its own MAC address sixteen times; a broadcast on the box's
// LAN reaches it without an ARP entry, which a sleeping box no longer keeps
// alive.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

}  // namespace known

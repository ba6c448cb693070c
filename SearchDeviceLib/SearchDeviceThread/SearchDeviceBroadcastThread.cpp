/*
 * Runs the broadcast search on one socket. Set-up turns on broadcast and binds the wildcard
 * address. A send goes out once by the routing table and, with the every_lan option, once more
 * through each other broadcast interface. Each answer passes the length, parse, goodbye and
 * duplicate checks before the client gets it.
 */
#include "SearchDeviceBroadcastThread.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "../SearchDeviceHandle/SearchDeviceClient.h"
#include "../ShowLog/ShowLog.h"
#include "BroadcastAnswer.h"
#include "netcommon/LocalInterfaces.h"

using boost::asio::ip::udp;
using SearchDeviceShowLog::io_printf;

void CSearchDeviceBroadcastThread::InitSearchThread() {
    // No retry here: a failure leaves the worker idle.
    SetUpSocket(" ", [this] {
        sock.set_option(boost::asio::socket_base::broadcast(true));
        BindTo(boost::asio::ip::address_v4::any());
    });
}

int CSearchDeviceBroadcastThread::SendSearchCommandToDevice(dhcppacket& packet) {
    io_printf("SendThread %d : Send Broadcast Search Command  ", nPort);
    bool sentByRoute = false;
    try {
        const udp::endpoint target(boost::asio::ip::address_v4::broadcast(), kDevicePort);
        sock.send_to(boost::asio::buffer(&packet, sizeof packet), target);
        // Set only once send_to has returned; after a throw it stays false, so no interface is
        // skipped below.
        sentByRoute = true;
    } catch (const std::exception& e) {
        io_printf("SendThread %d : Send Broadcast Search Error : %s   ", nPort, e.what());
    }
    if (CSearchDeviceClient::Options().everyLan) SendOnEveryOtherLan(packet, sentByRoute);
    return 0;
}

void CSearchDeviceBroadcastThread::SendOnEveryOtherLan(const dhcppacket& packet, bool sentByRoute) {
    // A failed set-up or a stop leaves the socket closed, and its descriptor must not be used.
    if (!sock.is_open()) return;
    // The routed send above left through the default route's interface; an
    // interface named in IP_PKTINFO takes the limited broadcast out of that
    // interface whatever the routes say.
    const std::string routed = sentByRoute ? DefaultRouteInterface() : std::string();
    for (const BroadcastInterface& lan : BroadcastInterfaces()) {
        if (lan.name == routed) continue;
        // A failed interface is logged with errno and the loop goes on to the next.
        if (SendBroadcastOn(sock.native_handle(), kDevicePort, &packet, sizeof packet, lan.index) <
            0) {
            io_printf("SendThread %d : Send Broadcast Search Error on %s : %s   ", nPort,
                      lan.name.c_str(), std::strerror(errno));
        } else {
            io_printf("SendThread %d : Send Broadcast Search Command on %s  ", nPort,
                      lan.name.c_str());
        }
    }
}

void CSearchDeviceBroadcastThread::HandleReceiveInfo(char* data, int len, std::string& fromIP) {
    // ParseBroadcastAnswer checks this again; here it keeps datagrams of the wrong size out of the
    // log.
    if (len != static_cast<int>(sizeof(dhcppacket))) return;
    io_printf("SendThread %d : Handle Broadcast Recive Information  ", nPort);

    deviceinfo record;
    if (ParseBroadcastAnswer(data, static_cast<size_t>(len), fromIP.c_str(), record) !=
        BroadcastVerdict::Device) {
        io_printf("SendThread %d : Recive IP : %s is not Device ", nPort, fromIP.c_str());
        return;
    }
    if (!GoodbyeFromItsDevice(record, fromIP)) return;
    // An answer equal to the last delivered one is dropped. Unlike the SSDP worker, this worker
    // keeps the memory, so repeats stay dropped until ClearOldDeviceInfo.
    if (!StoreIfNewDevice(record)) {
        io_printf("SendThread %d : Handle Broadcast Recive Information Fail ", nPort);
        return;
    }
    io_printf("SendThread %d : Handle Broadcast Recive Information Success ", nPort);
    CSearchDeviceClient::HandleDeviceMessage(&record, sizeof record, nPort);
}

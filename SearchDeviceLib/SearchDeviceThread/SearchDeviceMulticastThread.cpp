#include "SearchDeviceMulticastThread.h"

#include <sys/socket.h>

#include <exception>

#include <boost/asio/ip/multicast.hpp>

#include "../SearchDeviceHandle/SearchDeviceClient.h"
#include "../ShowLog/ShowLog.h"
#include "SsdpMessage.h"
#include "netcommon/LocalInterfaces.h"
#include "netcommon/SafeText.h"

using boost::asio::ip::udp;
using SearchDeviceShowLog::io_printf;

void CSearchDeviceMulticastThread::InitSearchThread() {
    const bool started = SetUpSocket("   ", [this] {
        // Only the vendors' group: not the standard SSDP group (or any
        // other) that another socket of this host joins on port 1900.
        MulticastAllOff(sock.native_handle());
        AlterMulticastGroupInfo(true);  // a failed join is logged there; set-up goes on
        // Shares the port with a program that shares it too (a media server,
        // another finder, all bound with SO_REUSEADDR): each hears the
        // multicast it joined. A program that holds the port alone still
        // keeps it, and the bind fails as before.
        const int on = 1;
        ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        BindTo(boost::asio::ip::address_v4::any());
        // Set after the bind, so that no later socket joins this one's
        // unicast answers by SO_REUSEPORT (which spreads them among its
        // sockets) unless it is of this user and asks for it too: the UPnP
        // source's, bound to the standard group's address, which never
        // receives a unicast answer meant for this worker.
        ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    });
    if (!started && bTestCreate) HandleInitSearchThreadError();
}

void CSearchDeviceMulticastThread::HandleInitSearchThreadError() {
    io_printf("SendThread %d : Handle Create Search Device Work Thread Error  ", nPort);
    if (testCount >= kMaxRetries) return;
    ++testCount;
    ++nPort;
    io_printf("SendThread %d : Test Create Search Device Work Thread, testCount = %d, port = %d  ",
              nPort, testCount, nPort);
    InitSearchThread();  // virtual: a per-interface worker repeats its own set-up
}

void CSearchDeviceMulticastThread::AlterMulticastGroupInfo(bool join) {
    try {
        const auto group = boost::asio::ip::make_address_v4(kGroupAddress);
        if (join) {
            sock.set_option(boost::asio::ip::multicast::join_group(group));
            io_printf("SendThread %d : Add To Multicast Group Info ", nPort);
        } else {
            sock.set_option(boost::asio::ip::multicast::leave_group(group));
            io_printf("SendThread %d : Leave To Multicast Group Info ", nPort);
        }
    } catch (const std::exception& e) {
        io_printf("SendThread %d : Alter Device Mulitcast Group Error : %s  \r\n", nPort, e.what());
    }
}

void CSearchDeviceMulticastThread::ExitSearchThread() {
    AlterMulticastGroupInfo(false);
    StopReceiving();
    io_printf("SendThread %d : Exit Search Device Tread , bExitSock : %d  ", nPort, 1);
}

int CSearchDeviceMulticastThread::SendSearchCommandToDevice(dhcppacket& /*packet*/) {
    io_printf("SendThread %d : Send Search Device Command  ", nPort);
    try {
        const udp::endpoint group(boost::asio::ip::make_address_v4(kGroupAddress), kGroupPort);
        sock.send_to(boost::asio::buffer(kSsdpSearchRequest, kSsdpSearchRequestLength), group);
    } catch (const std::exception& e) {
        io_printf("SendThread %d : Send Search Device Error : %s   ", nPort, e.what());
    }
    return 0;
}

void CSearchDeviceMulticastThread::HandleReceiveInfo(char* data, int len, std::string& fromIP) {
    io_printf("SendThread %d : Handle Mulitcast Recive Information  ", nPort);
    deviceinfo record;
    std::string_view elsewhere;
    if (!ParseSsdpMessage(data, static_cast<size_t>(len), fromIP, record, &elsewhere)) return;
    if (!elsewhere.empty()) {
        const std::string named = SafeText(elsewhere.substr(0, kDeviceFieldChars));
        io_printf("SendThread %d : LOCATION of %s names %s, the sender's address is used  ", nPort,
                  fromIP.c_str(), named.c_str());
    }
    if (!GoodbyeFromItsDevice(record, fromIP)) return;

    {
        // The whole compare-and-store; ClearOldDeviceInfo re-enters the
        // (recursive) lock.
        std::lock_guard<std::recursive_mutex> guard(oldDeviceLock);
        if (record.compare(oldDeviceInfo)) {
            ClearOldDeviceInfo();
            io_printf(
                "SendThread %d : Handle Mulitcast Recive Information Fail : Old Device, "
                "type = %d ",
                nPort, record.type);
            return;
        }
        oldDeviceInfo = record;
    }
    io_printf("SendThread %d : Handle Mulitcast Recive Information Success, type = %d ", nPort,
              record.type);
    CSearchDeviceClient::HandleDeviceMessage(&record, sizeof record, nPort);
}

char* CSearchDeviceMulticastThread::str_ltrim(char* text) {
    if (text == nullptr) return nullptr;
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

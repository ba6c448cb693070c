#include "SearchDeviceBroadcastThread.h"

#include <exception>

#include "../SearchDeviceHandle/SearchDeviceClient.h"
#include "../ShowLog/ShowLog.h"
#include "BroadcastAnswer.h"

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
    try {
        const udp::endpoint target(boost::asio::ip::address_v4::broadcast(), kDevicePort);
        sock.send_to(boost::asio::buffer(&packet, sizeof packet), target);
    } catch (const std::exception& e) {
        io_printf("SendThread %d : Send Broadcast Search Error : %s   ", nPort, e.what());
    }
    return 0;
}

void CSearchDeviceBroadcastThread::HandleReceiveInfo(char* data, int len, std::string& fromIP) {
    if (len != static_cast<int>(sizeof(dhcppacket))) return;
    io_printf("SendThread %d : Handle Broadcast Recive Information  ", nPort);

    deviceinfo record;
    if (ParseBroadcastAnswer(data, static_cast<size_t>(len), fromIP.c_str(), record) !=
        BroadcastVerdict::Device) {
        io_printf("SendThread %d : Recive IP : %s is not Device ", nPort, fromIP.c_str());
        return;
    }
    if (!GoodbyeFromItsDevice(record, fromIP)) return;
    if (!StoreIfNewDevice(record)) {
        io_printf("SendThread %d : Handle Broadcast Recive Information Fail ", nPort);
        return;
    }
    io_printf("SendThread %d : Handle Broadcast Recive Information Success ", nPort);
    CSearchDeviceClient::HandleDeviceMessage(&record, sizeof record, nPort);
}

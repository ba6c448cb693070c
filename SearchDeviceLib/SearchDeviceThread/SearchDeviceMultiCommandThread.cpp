#include "SearchDeviceMultiCommandThread.h"

#include <exception>

#include "../ShowLog/ShowLog.h"

using boost::asio::ip::udp;
using SearchDeviceShowLog::io_printf;

void CSearchDeviceMultiCommandThead::InitSearchThread() {
    // No group membership and no socket option: the bind alone decides the
    // interface the search leaves through.
    const bool started = SetUpSocket("   ", [this] {
        BindTo(strIP.empty() ? boost::asio::ip::address_v4::any()
                             : boost::asio::ip::make_address_v4(strIP));
    });
    if (!started && bTestCreate) HandleInitSearchThreadError();
}

void CSearchDeviceMultiCommandThead::ExitSearchThread() {
    StopReceiving();
    io_printf("SendThread %d : Exit Search Device Tread , bExitSock : %d  ", nPort, 1);
}

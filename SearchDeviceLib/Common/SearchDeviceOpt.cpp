/*
 * Implements the C entry points by forwarding to the static search client and the log: init opens
 * the log before starting workers, exit stops workers before closing the log, and set_options
 * checks the targets before replacing any stored option.
 */
#include "SearchDeviceOpt.h"

#include <cstring>
#include <string>
#include <vector>

#include "../SearchDeviceHandle/SearchDeviceClient.h"
#include "../SearchDeviceThread/SearchDeviceThread.h"
#include "../ShowLog/ShowLog.h"

int search_dll_init(SearchDeviceCallBack pfnCallBack, bool bLogEnable, const char* pLogPath,
                    bool bMultiIP) {
    SearchDeviceShowLog::io_log_init(bLogEnable, pLogPath);
    CSearchDeviceClient::InitSocketThread(pfnCallBack, bMultiIP);
    return 0;
}

int search_dll_set_options(const struct search_options* options) {
    // A null options pointer leaves next at its defaults, so such a call clears every_lan and the
    // targets.
    SearchOptions next;
    if (options != nullptr) {
        next.everyLan = options->every_lan != 0;
        std::vector<std::string> texts;
        // Null entries are skipped, and a null targets array with a positive count yields no
        // texts.
        for (int i = 0; i < options->target_count && options->targets != nullptr; ++i) {
            if (options->targets[i] != nullptr) texts.emplace_back(options->targets[i]);
        }
        std::string error;
        // On a parse error the function returns before SetOptions, so the stored options stay as
        // they were.
        if (!ParseSearchTargets(texts, next.targets, error)) {
            SearchDeviceShowLog::io_printf("Search Options Error : %s  ", error.c_str());
            return -1;
        }
    }
    CSearchDeviceClient::SetOptions(std::move(next));
    return 0;
}

void search_dll_exit(void) {
    CSearchDeviceClient::ExitSocketThread();
    SearchDeviceShowLog::io_log_exit();
}

int SendMessageToDevice(dhcppacket* pdhcp) {
    if (pdhcp == nullptr) {
        SearchDeviceShowLog::io_printf("SendMessage : pdhcp is NULL ");
        // Without a caller packet, the default request is built on the stack and sent.
        dhcppacket packet;
        MakeDefaultSearchPacket(packet);
        CSearchDeviceClient::SendMessageToDevice(packet);
    } else {
        SearchDeviceShowLog::io_printf("SendMessage : pdhcp is not NULL ");
        CSearchDeviceClient::SendMessageToDevice(*pdhcp);
    }
    return 0;
}

int search_dll_worker_state(int index, struct search_worker_state* out) {
    const auto& workers = CSearchDeviceClient::Workers();
    // A null out, a negative index or one past the list returns 0 and leaves out untouched.
    if (out == nullptr || index < 0 || static_cast<size_t>(index) >= workers.size()) return 0;
    const CSearchDeviceThread& worker = *workers[static_cast<size_t>(index)].pSearchThread;
    std::memset(out, 0, sizeof *out);
    out->port = worker.Port();
    out->running = worker.IsStarted() ? 1 : 0;
    out->error_code = worker.StartErrorCode();
    out->receive_buffer = worker.IsStarted() ? worker.ReceiveBufferBytes() : 0;
    // Each text is cut to one byte less than its field and zero-padded, so local_ip and error
    // always end in NUL.
    CopyFieldText(out->local_ip, sizeof out->local_ip, worker.LocalIP().c_str(),
                  worker.LocalIP().size(), sizeof out->local_ip - 1);
    CopyFieldText(out->error, sizeof out->error, worker.StartError().c_str(),
                  worker.StartError().size(), sizeof out->error - 1);
    return 1;
}

/*
 * Ask replaces any earlier request: it stops and joins the old thread, closes the old dialog and
 * opens a new one that deletes itself when closed. For a row that serves files, a thread runs
 * details::FillOffers on a one-row copy with cancel_ as its stop flag, then queues the result to
 * the UI thread. request_ numbers each ask so that only the latest answer reaches the dialog.
 */
#include "DetailsRequest.h"

#include <vector>

#include "details/Details.h"

DetailsRequest::DetailsRequest(DetailsDialog::Caption caption, QWidget* parent,
                               std::function<void(const finder::Row&)> answered,
                               std::function<void(const QUrl&)> open)
    : caption_(std::move(caption)),
      parent_(parent),
      answered_(std::move(answered)),
      open_(std::move(open)) {}

DetailsRequest::~DetailsRequest() {
    Stop();
}

void DetailsRequest::Ask(const finder::Row& row, const QString& host) {
    Stop();
    if (dialog_ != nullptr) dialog_->close();
    dialog_ = new DetailsDialog(QString::fromStdString(row.ip), host, caption_, open_, parent_);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    // Closed before the answer came: its helper is killed, not waited for.
    connect(dialog_, &QObject::destroyed, this, [this, dialog = dialog_] {
        // The closed dialog may be destroyed after dialog_ already points at its successor; only
        // the current dialog clears the pointer.
        if (dialog_ != dialog) return;
        dialog_ = nullptr;
        cancel_ = true;
    });
    dialog_->show();
    if (!details::ServesFiles(row)) {
        dialog_->showOffer({}, false);
        return;
    }
    const int request = ++request_;
    // Cleared after Stop set it, and before the thread starts.
    cancel_ = false;
    thread_ = std::thread([this, row, request] {
        std::vector<finder::Row> rows{row};
        details::RunOptions options = details::DefaultOptions();
        options.cancel = &cancel_;
        details::FillOffers(rows, options);
        // Queued to the UI thread; the request joins this thread before it
        // goes, so `this` outlives the call.
        QMetaObject::invokeMethod(
            this,
            [this, asked = rows.front(), request] {
                // answered_ receives every known offer, even one whose dialog has closed or been
                // replaced.
                if (asked.offer.known && answered_) answered_(asked);
                if (dialog_ != nullptr && request == request_)
                    dialog_->showOffer(asked.offer, true);
            },
            Qt::QueuedConnection);
    });
}

void DetailsRequest::Stop() {
    if (!thread_.joinable()) return;
    cancel_ = true;
    thread_.join();
}

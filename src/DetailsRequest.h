// The window's Details request: opens a row's DetailsDialog and asks the
// box, on a thread of its own, what its file service offers a guest
// (details/: a helper process, at most 10 s); a box that serves no files is
// not asked. One request at a time: a new one, or the dialog closing, ends
// the one before (its helper is killed, not waited for).
//
// Threads: every member on the UI thread; the asking thread hands its answer
// back as a queued call. Ownership: the dialog is a child of `parent`,
// deleted when closed; the request joins its thread before it goes.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

#include "DetailsDialog.h"
#include "finder/Row.h"

class DetailsRequest : public QObject {
    Q_OBJECT
public:
    // `answered`: called with the row and its offer once its box answered
    // (the listing keeps it), on the UI thread; `open` opens a share's URL
    // (and says so when it cannot).
    DetailsRequest(DetailsDialog::Caption caption, QWidget* parent,
                   std::function<void(const finder::Row&)> answered,
                   std::function<void(const QUrl&)> open);
    ~DetailsRequest() override;

    // Shows the dialog for `row` (its address, `host` as the table shows
    // it) and asks its box.
    void Ask(const finder::Row& row, const QString& host);
    // Ends the asking (kills the helper) and joins the thread.
    void Stop();

private:
    DetailsDialog::Caption caption_;
    QWidget* parent_;
    std::function<void(const finder::Row&)> answered_;
    std::function<void(const QUrl&)> open_;
    DetailsDialog* dialog_ = nullptr;  // the open dialog, owned by the parent
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    int request_ = 0;  // an answer is shown only while it is the latest's
};

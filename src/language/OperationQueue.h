// A background queue that runs each added operation's main() once, on a
// thread of its own, soon after it is added. The destructor waits for the
// running operation to finish.
#pragma once

#include <QThreadPool>
#include <memory>

template <class Operation>
class OperationQueue {
public:
    OperationQueue() { pool_.setMaxThreadCount(1); }
    ~OperationQueue() { pool_.waitForDone(); }
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void addOperation(std::shared_ptr<Operation> op) {
        pool_.start([op] { op->main(); });
    }
    // Blocks until every queued operation has run (for tests and shutdown).
    void waitUntilAllOperationsAreFinished() { pool_.waitForDone(); }

private:
    QThreadPool pool_;
};

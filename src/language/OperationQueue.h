// A background queue that runs each added operation's main() once, in the
// order added, on a thread of its own, soon after it is added. The
// destructor waits for the queued operations to finish.
//
// Threads: addOperation and waitUntilAllOperationsAreFinished are called on
// one thread (the UI thread); main() runs on the queue's thread. The queue is
// a plain std::thread with a mutex and a condition variable, so that every
// hand-over is visible to the thread sanitizer (a QThreadPool synchronises
// inside Qt, where the sanitizer cannot see it).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

template <class Operation>
class OperationQueue {
public:
    OperationQueue() : thread_([this] { Run(); }) {}
    ~OperationQueue() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    void addOperation(std::shared_ptr<Operation> op) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(op));
        }
        wake_.notify_all();
    }
    // Blocks until every queued operation has run (for tests and shutdown).
    void waitUntilAllOperationsAreFinished() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, nothing left
            std::shared_ptr<Operation> op = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            op->main();
            op.reset();
            lock.lock();
            busy_ = false;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<std::shared_ptr<Operation>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: starts after the members it uses exist
};

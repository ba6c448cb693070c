// Hands a call to the thread that owns `context` (the UI thread for objects
// created there), without waiting for it.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <utility>

template <class F>
void RunOnMainThread(QObject* context, F&& call) {
    QMetaObject::invokeMethod(context, std::forward<F>(call), Qt::QueuedConnection);
}

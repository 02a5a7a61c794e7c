#pragma once

#include <QObject>
#include <QThread>

#include <utility>

namespace rerovo_vuz {

/// Runs `call` now on the widget's own thread, and posts it there from any other.
template <class Call>
void runOnThreadOf(QObject* widget, Call&& call)
{
    if (QThread::currentThread() == widget->thread())
        std::forward<Call>(call)();
    else
        QMetaObject::invokeMethod(widget, std::forward<Call>(call), Qt::QueuedConnection);
}

} // namespace rerovo_vuz

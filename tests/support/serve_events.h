#pragma once

#include <QCoreApplication>
#include <QThread>

namespace qv::testing {

// Runs this thread's events (as the GUI thread would) until `done()` or about five seconds.
template <class F>
bool serveEventsUntil(F done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!done()) QThread::msleep(1);
    }
    return done();
}

}  // namespace qv::testing

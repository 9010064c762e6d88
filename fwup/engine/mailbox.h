// Work handed to the thread of a QObject: queued under a standard mutex and
// run there by the event loop. The hand-over goes through the mutex, not only
// through Qt's event queue, so ThreadSanitizer (which does not see inside Qt's
// libraries) sees every piece of data one thread gives the other.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace fwup {

class Mailbox : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Runs work on this object's thread, after what was posted before.
    void post(std::function<void()> work);

private:
    Q_INVOKABLE void deliver();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
};

} // namespace fwup

/*
 * Queues work under the mutex and requests one deliver call per post; each call takes the oldest
 * item and runs it unlocked, so work may post again.
 */
#include "fwup/engine/mailbox.h"

#include <utility>

namespace fwup {

void Mailbox::post(std::function<void()> work)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
}

void Mailbox::deliver()
{
    std::function<void()> work;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_work.empty())
            return;
        work = std::move(m_work.front());
        m_work.pop_front();
    }
    work();
}

} // namespace fwup

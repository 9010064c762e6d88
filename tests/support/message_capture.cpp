/*
 * Puts one static handler in front of Qt's message output and appends each message to the newest
 * living capture, so the handler installed before sees none of them. Captures form a stack linked
 * through m_outer with `current` at its top: the constructor pushes and the destructor pops, so
 * captures must go in the reverse order of their making. The queries work on the copy that
 * messages() takes, so the lock is held only while copying.
 */
#include "support/message_capture.h"

#include <algorithm>
#include <mutex>

namespace uutest {

namespace {

// Guards the current capture and every capture's messages: the handler may run
// on any thread, even while a capture is being replaced or destroyed.
std::mutex& capture_mutex()
{
    // Made on first use, so a capture built during static initialization finds it ready.
    static std::mutex mutex;
    return mutex;
}

// The newest living capture, null when there is none; touched only with capture_mutex() held.
MessageCapture* current = nullptr;

QChar letter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QLatin1Char('D');
    case QtInfoMsg:
        return QLatin1Char('I');
    case QtWarningMsg:
        return QLatin1Char('W');
    case QtCriticalMsg:
        return QLatin1Char('C');
    case QtFatalMsg:
        return QLatin1Char('F');
    }
    return QLatin1Char('?');
}

} // namespace

MessageCapture::MessageCapture()
{
    std::lock_guard<std::mutex> lock(capture_mutex());
    m_outer = current;
    current = this;
    // For a nested capture the handler returned here is record() itself, so putting it back later
    // keeps the outer capture recording.
    m_previousHandler = qInstallMessageHandler(&MessageCapture::record);
}

MessageCapture::~MessageCapture()
{
    std::lock_guard<std::mutex> lock(capture_mutex());
    current = m_outer;
    qInstallMessageHandler(m_previousHandler);
}

void MessageCapture::record(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::lock_guard<std::mutex> lock(capture_mutex());
    // Null if a thread had already picked up this handler when the last capture went; its message
    // is dropped.
    if (current)
        current->m_messages.push_back({type, QString::fromLatin1(context.category), text});
}

std::vector<MessageCapture::Message> MessageCapture::messages() const
{
    std::lock_guard<std::mutex> lock(capture_mutex());
    return m_messages;
}

QStringList MessageCapture::texts() const
{
    QStringList result;
    for (const Message& m : messages())
        result << m.text;
    return result;
}

QStringList MessageCapture::texts(QtMsgType type) const
{
    QStringList result;
    for (const Message& m : messages())
        if (m.type == type)
            result << m.text;
    return result;
}

QStringList MessageCapture::lines() const
{
    QStringList result;
    for (const Message& m : messages())
        result << letter(m.type) + QLatin1String(": ") + m.text;
    return result;
}

QString MessageCapture::joined() const
{
    return lines().join(QLatin1Char('\n'));
}

int MessageCapture::count(const QString& part) const
{
    int n = 0;
    for (const Message& m : messages())
        n += m.text.contains(part) ? 1 : 0;
    return n;
}

int MessageCapture::count(QtMsgType type, const QString& part) const
{
    int n = 0;
    for (const Message& m : messages())
        n += m.type == type && m.text.contains(part) ? 1 : 0;
    return n;
}

int MessageCapture::countExact(const QString& text) const
{
    int n = 0;
    for (const Message& m : messages())
        n += m.text == text ? 1 : 0;
    return n;
}

int MessageCapture::find(QtMsgType type, const QString& part, int from) const
{
    const std::vector<Message> all = messages();
    // A negative `from` starts at 0, and one past the end finds nothing.
    for (int i = std::max(from, 0); i < static_cast<int>(all.size()); ++i)
        if (all[i].type == type && all[i].text.contains(part))
            return i;
    return -1;
}

void MessageCapture::clear()
{
    std::lock_guard<std::mutex> lock(capture_mutex());
    m_messages.clear();
}

} // namespace uutest

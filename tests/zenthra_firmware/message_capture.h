// Collects the application's Qt messages while it lives.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace zfwtest {

// One instance at a time: all share the pointer in current(), and the destructor sets it to null,
// not back to an earlier capture.
class MessageCapture
{
public:
    MessageCapture()
    {
        // Set before the handler is installed, so that the first message already finds its object.
        current() = this;
        previous_ = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }

    bool contains(QtMsgType type, const QString& text) const
    {
        for (int i = 0; i < messages.size(); ++i)
            if (types[i] == type && messages[i].contains(text))
                return true;
        return false;
    }
    int count(const QString& text) const
    {
        int n = 0;
        // Counts messages, not occurrences: a message holding the text twice adds one.
        for (const QString& message : messages)
            n += message.contains(text) ? 1 : 0;
        return n;
    }

    QStringList messages;
    QList<QtMsgType> types;

private:
    static MessageCapture*& current()
    {
        static MessageCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (current()) {
            // Both lists grow together, which lets contains() use one index for the two. Nothing
            // is passed on to the previous handler.
            current()->messages << message;
            current()->types << type;
        }
    }

    QtMessageHandler previous_ = nullptr;
};

} // namespace zfwtest

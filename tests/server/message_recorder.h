// Collects the Qt messages emitted while it lives, so tests can check warnings and their order.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// Puts itself in as Qt's process-wide message handler while it lives and appends the type and text
// of what arrives to a list, which find, has and dump read under the same mutex. The handler is a
// plain function and reaches the object through one static pointer, so recorders must not overlap.
class MessageRecorder
{
public:
    struct Message
    {
        QtMsgType type;
        QString text;
    };

    MessageRecorder()
    {
        // Set before the handler goes in, so that a message arriving at once finds its recorder.
        s_current = this;
        m_previous = qInstallMessageHandler(&MessageRecorder::handle);
    }
    ~MessageRecorder()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    // Index of the first message of that type containing the text after position `from`; -1.
    int find(QtMsgType type, const QString& text, int from = 0) const
    {
        QMutexLocker lock(&m_mutex);
        // The message at `from` counts too: to look past a hit at 3, pass 4.
        for (int i = from; i < static_cast<int>(m_messages.size()); ++i) {
            if (m_messages[i].type == type && m_messages[i].text.contains(text))
                return i;
        }
        return -1;
    }
    bool has(QtMsgType type, const QString& text) const { return find(type, text) >= 0; }
    std::vector<Message> messages() const
    {
        QMutexLocker lock(&m_mutex);
        return m_messages;
    }
    QString dump() const
    {
        QStringList lines;
        for (const Message& m : messages())
            lines << QStringLiteral("%1: %2").arg(int(m.type)).arg(m.text);
        return lines.join(QLatin1Char('\n'));
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Messages are recorded and not passed on to m_previous.
        if (MessageRecorder* self = s_current) {
            QMutexLocker lock(&self->m_mutex);
            self->m_messages.push_back({type, text});
        }
    }

    static inline MessageRecorder* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    std::vector<Message> m_messages;
};

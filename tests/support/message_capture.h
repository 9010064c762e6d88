// Records the Qt messages (qDebug, qInfo, qWarning, ...) emitted while it
// lives, from any thread, and swallows them. Captures may nest: the newest
// one records until it goes, then the one it replaced records again.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

namespace uutest {

class MessageCapture
{
public:
    struct Message
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::vector<Message> messages() const;
    QStringList texts() const;
    QStringList texts(QtMsgType type) const;
    // Each message as "<letter>: <text>", the letter one of D, I, W, C, F.
    QStringList lines() const;
    // The lines, one under the other, for failure output.
    QString joined() const;

    // Messages whose text contains `part`.
    int count(const QString& part) const;
    int count(QtMsgType type, const QString& part) const;
    // Messages whose text is exactly `text`.
    int countExact(const QString& text) const;
    bool contains(const QString& part) const { return count(part) > 0; }
    bool contains(QtMsgType type, const QString& part) const { return find(type, part) >= 0; }
    // Index of the first message at or after `from` of that type containing `part`; -1 if none.
    int find(QtMsgType type, const QString& part, int from = 0) const;

    void clear();

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text);

    MessageCapture* m_outer = nullptr;
    QtMessageHandler m_previousHandler = nullptr;
    std::vector<Message> m_messages;
};

} // namespace uutest

#include "tools/update-server/testing/update_server_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace uu_testing {

// The folder must exist already. Files are numbered in list order, firmware_1.qxb first. The index
// is keyed by detector name, so a second entry with the same name replaces the first in the index,
// though both files are written.
QString write_stand_in_index(const QString& folder, const QList<StandInFirmware>& firmware,
                             QString& error)
{
    const QDir dir(folder);
    QJsonObject index;
    int fileNumber = 0;
    for (const StandInFirmware& entry : firmware) {
        const QString fileName = QStringLiteral("firmware_%1.qxb").arg(++fileNumber);
        QFile file(dir.filePath(fileName));
        if (!file.open(QIODevice::WriteOnly) || file.write(entry.content) != entry.content.size()) {
            error = QStringLiteral("cannot write %1").arg(file.fileName());
            return QString();
        }
        index.insert(entry.detectorName,
                     QJsonObject{{QStringLiteral("detver"), entry.detectorVersion},
                                 {QStringLiteral("podver"), entry.podVersion},
                                 {QStringLiteral("file"), fileName},
                                 {QStringLiteral("update"), entry.update}});
    }
    const QString indexPath = dir.filePath(QStringLiteral("index.json"));
    QFile indexFile(indexPath);
    if (!indexFile.open(QIODevice::WriteOnly) ||
        indexFile.write(QJsonDocument(index).toJson()) <= 0) {
        error = QStringLiteral("cannot write the index");
        return QString();
    }
    return indexPath;
}

UpdateServerFixture::UpdateServerFixture() = default;

UpdateServerFixture::~UpdateServerFixture()
{
    stop();
}

QString UpdateServerFixture::programPath()
{
    // The path is a string literal supplied by the build as a macro.
    return QStringLiteral(UU_UPDATE_SERVER_PROGRAM);
}

QString UpdateServerFixture::folder() const
{
    return m_dir ? m_dir->path() : QString();
}

bool UpdateServerFixture::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

// A xorshift generator, so equal size and seed give equal bytes everywhere. Adding 1 keeps seed 0
// from starting at state 0, which the shifts could never leave: it starts at 1 instead, and the
// first round makes that 270369, whose top byte is 0.
QByteArray UpdateServerFixture::patternBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

bool UpdateServerFixture::start(const QList<StandInFirmware>& firmware, const Options& options)
{
    stop();
    m_error.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString indexPath = write_stand_in_index(m_dir->path(), firmware, m_error);
    if (indexPath.isEmpty())
        return false;

    // Port 0 lets the system choose, so the real port is known only from the line read below.
    QStringList arguments{indexPath, QStringLiteral("--port"), QStringLiteral("0"),
                          QStringLiteral("--control-stdin"), QStringLiteral("--quiet")};
    if (!options.certificateFile.isEmpty()) {
        arguments << QStringLiteral("--cert") << options.certificateFile << QStringLiteral("--key")
                  << options.keyFile;
    }
    for (const QString& fault : options.faults)
        arguments << QStringLiteral("--fault") << fault;

    m_process = std::make_unique<QProcess>();
    // Only the error stream is passed on; standard output stays with the fixture because the
    // answers arrive there.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(programPath(), arguments);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1").arg(programPath());
        m_process.reset();
        return false;
    }
    QString line;
    // After a timeout or an early exit the line is still empty, so the message then ends with
    // nothing after the colon.
    if (!readLine(line, 10000) || !line.startsWith(QStringLiteral("listening on "))) {
        m_error = QStringLiteral("the server did not start: %1").arg(line);
        stop();
        return false;
    }
    m_url = QUrl(line.mid(int(qstrlen("listening on "))));
    return true;
}

void UpdateServerFixture::stop()
{
    if (m_process) {
        if (m_process->state() == QProcess::Running) {
            // Asks the server to quit and closes its input; it is killed only if it has not ended
            // within five seconds.
            m_process->write("quit\n");
            m_process->closeWriteChannel();
            if (!m_process->waitForFinished(5000)) {
                m_process->kill();
                m_process->waitForFinished(5000);
            }
        }
        m_process.reset();
    }
    m_url.clear();
}

// Needs a process. Buffered lines are returned even after the server has ended, because
// canReadLine() is checked first. The timeout applies to each wait for more data, not to the whole
// line, and `line` is left unchanged on failure.
bool UpdateServerFixture::readLine(QString& line, int timeoutMs)
{
    while (!m_process->canReadLine()) {
        if (m_process->state() != QProcess::Running || !m_process->waitForReadyRead(timeoutMs))
            return false;
    }
    line = QString::fromUtf8(m_process->readLine()).trimmed();
    return true;
}

// An answer is any number of lines followed by "ok", or a line starting with "error", which
// becomes errorText(). Lines before the end are appended to `output` if one is given, even when
// the command then fails.
bool UpdateServerFixture::command(const QString& text, QStringList* output)
{
    if (!isRunning())
        return false;
    m_process->write((text + QLatin1Char('\n')).toUtf8());
    m_process->waitForBytesWritten(5000);
    QString line;
    while (readLine(line, 10000)) {
        if (line == QLatin1String("ok"))
            return true;
        if (line.startsWith(QLatin1String("error"))) {
            m_error = line;
            return false;
        }
        if (output)
            output->append(line);
    }
    m_error = QStringLiteral("no answer to %1").arg(text);
    return false;
}

bool UpdateServerFixture::addFault(const QString& spec)
{
    return command(QStringLiteral("fault ") + spec);
}

bool UpdateServerFixture::clear()
{
    return command(QStringLiteral("clear"));
}

// Keeps what follows the 8 characters of "request " and ignores other lines. A failed command also
// gives an empty list, so errorText() is needed to tell it from no requests.
QStringList UpdateServerFixture::requests()
{
    QStringList lines;
    QStringList targets;
    if (!command(QStringLiteral("requests"), &lines))
        return targets;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("request ")))
            targets.append(line.mid(8));
    }
    return targets;
}

} // namespace uu_testing

// The image write of ZimletMbuDetectorUpdater: one 1024-byte chunk in
// flight, the detector's answer naming the offset it wants next, late answers
// told apart from the answer to the chunk in flight, and a detector that takes
// no chunk for too long ending the update.
#include "fwup/mbu/zimlet_mbu_detector_updater.h"
#include "fwup/zimlet_connection/zimlet_connection.h"

#include <QDebug>

namespace fwup {

using namespace mbu_updater;
using qorv::zimlet::control::Mode;

FailureCause ZimletMbuDetectorUpdater::imageReadCause() const
{
    FailureCause cause = FailureCause::make(
        FailureCause::FILE, QStringLiteral("the firmware image could not be read at %1: %2")
                                .arg(m_writeOffset)
                                .arg(m_imageFile.errorString()));
    cause.path = m_imageFile.fileName();
    cause.detail = m_imageFile.errorString();
    cause.offset = m_writeOffset;
    return chunkCause(cause);
}

void ZimletMbuDetectorUpdater::issueChunk()
{
    if (!m_imageFile.seek(m_writeOffset)) {
        fail(imageReadCause(), QStringLiteral("Failed to seek to %1 - \"%2\"")
                                   .arg(m_writeOffset)
                                   .arg(m_imageFile.errorString()));
        return;
    }
    auto command = std::make_unique<FilePutLpdCommand>(Mode::SET);
    command->data.resize(CHUNK_SIZE);
    const qint64 read = m_imageFile.read(reinterpret_cast<char*>(command->data.data()), CHUNK_SIZE);
    // A chunk shorter than the rest of the image means the file changed
    // under us: the detector must not get a shortened image.
    const qint64 wanted = qMin<qint64>(CHUNK_SIZE, m_imageSize - m_writeOffset);
    if (read != wanted) {
        fail(imageReadCause(), QStringLiteral("Failed to read chunk from file: \"%1\"")
                                   .arg(m_imageFile.errorString()));
        return;
    }
    command->data.resize(static_cast<size_t>(read));
    command->fileId = FilePutLpdCommand::FIRMWARE_IMAGE_FILE_ID;
    command->offset = static_cast<uint32_t>(m_writeOffset);
    m_sentOffset = m_writeOffset;
    m_sentLength = read;
    m_request.send(RETRIED_ON_ERR_POLICY, m_controlCentre, command, COMMAND_PRIORITY,
                   m_writeOffset);
    enterWaitState(WAITING_INF_FILE_PUT_LPD);
    m_ignoredAnswerForChunkInFlight = false;
    m_chunkSends.push_back({m_sentOffset, m_sentOffset + m_sentLength, m_waitStart});
}

bool ZimletMbuDetectorUpdater::answerArrivedForEarlierChunk(qint64 offset)
{
    // The detector answers in order, every request once unless it is lost.
    // An answer asking for `offset` answers a send it explains: one whose
    // chunk ends there (taken), or that starts there or after it (not taken,
    // asked again, or lost in a restart). Sends before the first that
    // explains it were answered earlier or their answers were lost; they
    // are matched by offset, so a lost answer does not put the rest out of
    // step.
    const qint64 now = m_clock();
    while (!m_chunkSends.empty() && now - m_chunkSends.front().time >= CHUNK_REPLY_LIFETIME_MS)
        m_chunkSends.pop_front();
    while (!m_chunkSends.empty()) {
        const ChunkSend send = m_chunkSends.front();
        m_chunkSends.pop_front();
        if (offset == send.end || offset <= send.offset)
            return !m_chunkSends.empty();
    }
    // Explained by no send (the detector skipped ahead): the answer counts.
    return false;
}

void ZimletMbuDetectorUpdater::forgetChunkSends()
{
    m_chunkSends.clear();
    m_askedOffset = -1;
}

// The chunk in flight has not reached the detector whole: it still waits in
// the control centre, or part of it waits to be written.
bool ZimletMbuDetectorUpdater::chunkStillLeaving() const
{
    return m_controlCentre.queuedFrameCount() > 0 || (m_connection && m_connection->writing());
}

void ZimletMbuDetectorUpdater::handleFilePutLpdCommand(std::unique_ptr<FilePutLpdCommand>&& command)
{
    if (hasEnded())
        return;
    if (m_state != WAITING_INF_FILE_PUT_LPD) {
        qDebug() << "Shouldn't be here";
        return;
    }
    using Answer = qorv::zimlet::Request::Answer;
    switch (command->mode) {
    case Mode::GET:
    case Mode::SET: {
        qDebug() << "handleFilePutLpdCommand: GET or SET received! go to ERROR";
        FailureCause cause = FailureCause::make(
            FailureCause::DEVICE_ERROR,
            QStringLiteral("the detector answered FilePutLpdCommand with a request"));
        cause.command = QString::fromLatin1(FilePutLpdCommand::NAME);
        m_nextState = IDLE;
        m_retryCount = 0;
        fail(chunkCause(cause), QStringLiteral("Update failed: unexpected chunk answer"));
        return;
    }
    case Mode::ERR:
        // It answers a send too (it names that send's offset). Noted by the
        // request; its time-out sends the same chunk again.
        answerArrivedForEarlierChunk(command->offset);
        if (m_request.take(*command) == Answer::ERR)
            qDebug() << "handleFilePutLpdCommand: ERR received! go to WAITING_INF_FILE_PUT_LPD";
        return;
    case Mode::INF:
        break;
    }
    if (command->fileId != FilePutLpdCommand::FIRMWARE_IMAGE_FILE_ID)
        return;

    const qint64 offset = command->offset;
    // A link may carry an answer twice. One asking for the chunk in flight,
    // as the answer that sent it asked already, while that chunk has not even
    // reached the detector, answers nothing: it repeats that answer. Acting
    // on it would send the chunk twice, and every repetition after that would
    // double the sends again.
    if (offset == m_sentOffset && offset == m_askedOffset && chunkStillLeaving()) {
        qDebug() << "Ignoring a repeated answer asking for offset" << offset;
        return;
    }
    // Every answer to a chunk is matched, also one that arrives while the
    // chunk is about to be sent again.
    const bool forEarlierChunk = answerArrivedForEarlierChunk(offset);
    const bool progress = offset > m_sentOffset;
    // A late answer to a chunk sent before the one in flight (it was sent
    // again, or the write moved on) asks at most for the chunk in flight, as
    // the detector answers in order: the answer to the chunk in flight
    // decides, and acting on both would send every remaining chunk twice.
    if (forEarlierChunk && offset == m_sentOffset) {
        qDebug() << "Ignoring an answer for an earlier chunk asking for offset" << offset;
        m_ignoredAnswerForChunkInFlight = true;
        return;
    }
    m_request.take(*command);
    // Asking for less than the chunk in flight, the detector has lost what it
    // took (it restarted, and the answer to the request before was lost with
    // it): the image goes again from there, and no older answer is due.
    if (offset < m_sentOffset)
        forgetChunkSends();

    if (offset >= m_imageSize) {
        qDebug() << "Finished writing firmware to device. Resetting to app.";
        emit updateProgress(false, -1);
        m_imageWritten = true;
        forgetChunkSends();
        moveTo(ISSUE_RESET_TO_APPLICATION);
        return;
    }

    // Asked for the chunk in flight or an earlier one: sent again from there,
    // unless the detector has taken nothing for too long.
    if (progress) {
        m_progressTime = m_clock();
    } else if (m_clock() - m_progressTime >= NO_PROGRESS_LIMIT_MS) {
        FailureCause cause = FailureCause::make(
            FailureCause::DEVICE_ERROR,
            QStringLiteral("the detector took no chunk for %1 ms; it keeps asking for offset %2")
                .arg(NO_PROGRESS_LIMIT_MS)
                .arg(offset));
        cause.command = QString::fromLatin1(FilePutLpdCommand::NAME);
        cause.offset = offset;
        m_nextState = IDLE;
        m_retryCount = 0;
        fail(chunkCause(cause),
             QStringLiteral("Update failed because the detector took no chunk for %1 ms; it keeps "
                            "asking for offset %2")
                 .arg(NO_PROGRESS_LIMIT_MS)
                 .arg(offset));
        return;
    }

    m_writeOffset = offset;
    m_askedOffset = offset;
    const int percent =
        static_cast<int>(static_cast<float>(offset) / static_cast<float>(m_imageSize) * 100.0f);
    emit updateProgress(true, percent);
    moveTo(ISSUE_FILE_PUT_LPD);
    // The next chunk is queued now, so the connection encodes it in the same
    // poll that delivered the acknowledgement instead of one tick later.
    if (m_state == ISSUE_FILE_PUT_LPD)
        issueChunk();
}

} // namespace fwup

// The image write of ZimletMbuDetectorUpdater: one 1024-byte chunk in
// flight, the detector's answer naming the offset it wants next, late answers
// told apart from the answer to the chunk in flight, and a detector that takes
// no chunk for too long ending the update.
#include "fwup/mbu/zimlet_mbu_detector_updater.h"

#include <QDebug>

namespace fwup {

using namespace mbu_updater;
using qorv::zimlet::control::Mode;

void ZimletMbuDetectorUpdater::issueChunk()
{
    if (!m_imageFile.seek(m_writeOffset)) {
        qWarning() << "Failed to seek to" << m_writeOffset << "-" << m_imageFile.errorString();
        m_state = ERROR;
        return;
    }
    auto command = std::make_unique<FilePutLpdCommand>(Mode::SET);
    command->data.resize(CHUNK_SIZE);
    const qint64 read = m_imageFile.read(reinterpret_cast<char*>(command->data.data()), CHUNK_SIZE);
    // A chunk shorter than the rest of the image means the file changed
    // under us: the detector must not get a shortened image.
    const qint64 wanted = qMin<qint64>(CHUNK_SIZE, m_imageSize - m_writeOffset);
    if (read != wanted) {
        qWarning() << "Failed to read chunk from file:" << m_imageFile.errorString();
        m_failureCause = FailureCause::make(
            FailureCause::FILE, QStringLiteral("The firmware image file could not be read at "
                                               "offset %1.")
                                    .arg(m_writeOffset));
        m_failureCause.offset = m_writeOffset;
        m_failureCause.path = m_imageFile.fileName();
        m_failureCause.detail = m_imageFile.errorString();
        m_state = ERROR;
        return;
    }
    command->data.resize(static_cast<size_t>(read));
    command->fileId = FilePutLpdCommand::FIRMWARE_IMAGE_FILE_ID;
    command->offset = static_cast<uint32_t>(m_writeOffset);
    m_sentOffset = m_writeOffset;
    m_controlCentre.send(command, COMMAND_PRIORITY);
    enterWaitState(WAITING_INF_FILE_PUT_LPD);
    m_chunkSendTimes.push_back(m_waitStart);
}

bool ZimletMbuDetectorUpdater::answerArrivedForEarlierChunk()
{
    // The detector answers in order, every request once unless it is lost.
    const qint64 now = m_clock();
    while (!m_chunkSendTimes.empty() && now - m_chunkSendTimes.front() >= CHUNK_REPLY_LIFETIME_MS)
        m_chunkSendTimes.pop_front();
    if (!m_chunkSendTimes.empty())
        m_chunkSendTimes.pop_front();
    return !m_chunkSendTimes.empty();
}

void ZimletMbuDetectorUpdater::forgetChunkSends()
{
    m_chunkSendTimes.clear();
}

void ZimletMbuDetectorUpdater::handleFilePutLpdCommand(std::unique_ptr<FilePutLpdCommand>&& command)
{
    if (hasEnded())
        return;
    // Every answer to a chunk counts, also one that arrives while the chunk
    // is about to be sent again.
    const bool forEarlierChunk = answerArrivedForEarlierChunk();
    if (m_state != WAITING_INF_FILE_PUT_LPD) {
        qDebug() << "Shouldn't be here";
        return;
    }
    switch (command->mode) {
    case Mode::GET:
    case Mode::SET:
        qDebug() << "handleFilePutLpdCommand: GET or SET received! go to ERROR";
        moveTo(ERROR);
        return;
    case Mode::ERR:
        // The reply time-out sends the same chunk again.
        qDebug() << "handleFilePutLpdCommand: ERR received! go to WAITING_INF_FILE_PUT_LPD";
        return;
    case Mode::INF:
        break;
    }
    if (command->fileId != FilePutLpdCommand::FIRMWARE_IMAGE_FILE_ID)
        return;

    const qint64 offset = command->offset;
    const bool progress = offset > m_sentOffset;
    // A late answer to a chunk sent before the one in flight (it was sent
    // again, or the write moved on) asks at most for the chunk in flight, as
    // the detector answers in order: the answer to the chunk in flight
    // decides, and acting on both would send every remaining chunk twice.
    if (forEarlierChunk && offset == m_sentOffset) {
        qDebug() << "Ignoring an answer for an earlier chunk asking for offset" << offset;
        return;
    }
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
        qWarning().nospace() << "Update failed because the detector took no chunk for "
                             << NO_PROGRESS_LIMIT_MS << " ms; it keeps asking for offset "
                             << offset;
        moveTo(ERROR);
        return;
    }

    m_writeOffset = offset;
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

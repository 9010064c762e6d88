// The user-settings step of ZimletMbuDetectorUpdater: while the running
// application still can, the detector stores its settings record in the form
// the version being installed reads. Nothing here stops the update; every
// outcome continues with the reset into the bootloader.
#include "fwup/mbu/zimlet_mbu_detector_updater.h"

#include <QDebug>

namespace fwup {

using namespace mbu_updater;
using qorv::zimlet::control::Mode;

// One range covers everything from 2.0.0 up to 255.255.255: 2.1.0 maps to settings version 1,
// while 1.9.0 lies outside and getUserSettingsVersion answers legacyUserSettingsVer for it.
ZimletMbuDetectorUpdater::UserSettingsTable
ZimletMbuDetectorUpdater::getDefaultListOfSwVerRangeToUserSettingsVer()
{
    return {qMakePair(SwVersionRange{Version(2, 0, 0), Version(255, 255, 255)}, 1)};
}

// Refuses an empty table and a range that runs backwards; a range of one version, with both ends
// equal, passes. Overlapping ranges are not looked for, and since getUserSettingsVersion takes the
// first match, the order of the entries then decides.
bool ZimletMbuDetectorUpdater::verify(const UserSettingsTable& table) const
{
    if (table.isEmpty()) {
        qDebug() << "error: list of SW version range to user settings is empty";
        return false;
    }
    for (const auto& entry : table) {
        if (entry.first.from > entry.first.to) {
            qDebug() << "error: currentSwVersionRange.from > currentSwVersionRange.to";
            qDebug() << "SW version range: {from" << entry.first.from.toString() << ", to"
                     << entry.first.to.toString() << "} with data" << entry.second;
            return false;
        }
    }
    return true;
}

// Replaces the whole table, or leaves the present one as it was when verify refuses the new one.
bool ZimletMbuDetectorUpdater::modifySwVerRangeToUserSettingsVerList(const UserSettingsTable& table)
{
    if (!verify(table))
        return false;
    m_userSettingsTable = table;
    return true;
}

bool ZimletMbuDetectorUpdater::keepUserSettings(const UserSettingsTable& generations)
{
    if (!modifySwVerRangeToUserSettingsVerList(generations))
        return false;
    // Set only once the table is accepted, because isStoreUserSettingsCommandRequired skips the
    // step without this flag.
    m_keepsUserSettings = true;
    return true;
}

// Scans in table order with both ends of a range included; a version that no range holds counts as
// legacy.
int ZimletMbuDetectorUpdater::getUserSettingsVersion(const Version& version) const
{
    for (const auto& entry : m_userSettingsTable) {
        if (entry.first.from <= version && version <= entry.first.to)
            return entry.second;
    }
    return legacyUserSettingsVer;
}

bool ZimletMbuDetectorUpdater::hasLegacyUserSettings(const Version& version) const
{
    return getUserSettingsVersion(version) == legacyUserSettingsVer;
}

bool ZimletMbuDetectorUpdater::isStoreUserSettingsCommandRequired() const
{
    // Settings records belong to the model whose family said it keeps them.
    if (!m_keepsUserSettings || m_firmware.detectorType != m_supportedType)
        return false;
    // Without a new detector version there is no settings form to prepare.
    if (m_firmware.detectorVersion.isNull())
        return false;
    // As long as legacyUserSettingsVer is not 1, the default table gives: 2.1.0 to 2.2.0 needs
    // nothing, both being 1; 2.1.0 to 1.9.0 needs a record; 1.9.0 to 2.1.0 does not, since the
    // running version is legacy.
    const int current = getUserSettingsVersion(m_identity.detectorSoftwareVersion);
    return current != legacyUserSettingsVer &&
           current != getUserSettingsVersion(m_firmware.detectorVersion);
}

// Runs once before the SET and again for each poll after it, so the decision above and the version
// below are worked out anew each time.
void ZimletMbuDetectorUpdater::issueGetStoreUserSettings()
{
    if (!isStoreUserSettingsCommandRequired()) {
        qDebug() << "Skipping ISSUE_GET_STORE_USER_SETTINGS";
        m_state = ISSUE_RESET_TO_BOOTLOADER;
        return;
    }
    // Names the record by the new version when that one is legacy, otherwise by the running one.
    // The SET and the check of the answer both use this value, so a GET has to come first.
    m_storedSettingsVersion = hasLegacyUserSettings(m_firmware.detectorVersion)
                                  ? m_firmware.detectorVersion
                                  : m_identity.detectorSoftwareVersion;
    qDebug() << "ISSUE_GET_STORE_USER_SETTINGS: software version "
             << m_storedSettingsVersion.toString();
    sendStoreUserSettings(Mode::GET);
    // Counts the GETs sent. The count is cleared when the first answer leads to the SET, so the
    // limit applies to the polls after it.
    ++m_userSettingsPollCount;
    enterWaitState(WAITING_INF_STORE_USER_SETTINGS);
}

void ZimletMbuDetectorUpdater::issueSetStoreUserSettings()
{
    // From here on, an answer without a final status means polling again instead of sending the
    // SET.
    m_userSettingsSetSent = true;
    qDebug() << "ISSUE_SET_STORE_USER_SETTINGS: software version "
             << m_storedSettingsVersion.toString();
    sendStoreUserSettings(Mode::SET);
    enterWaitState(WAITING_INF_STORE_USER_SETTINGS);
}

void ZimletMbuDetectorUpdater::sendStoreUserSettings(Mode mode)
{
    auto command = std::make_unique<StoreUserSettingsRecordCommand>(mode);
    command->major = m_storedSettingsVersion.major;
    command->minor = m_storedSettingsVersion.minor;
    command->patch = m_storedSettingsVersion.patch;
    m_request.send(RETRIED_ON_ERR_POLICY, m_controlCentre, command, COMMAND_PRIORITY);
}

// Drives the step from the detector's answers: the first INF leads to the SET, later ones to
// further GETs, until a final status or the poll limit ends it. Answers that are ignored leave the
// state alone, so the wait goes on.
void ZimletMbuDetectorUpdater::handleStoreUserSettingsRecordCommand(
    std::unique_ptr<StoreUserSettingsRecordCommand>&& command)
{
    if (m_state != WAITING_INF_STORE_USER_SETTINGS) {
        qDebug() << "Shouldn't be here!!";
        return;
    }
    switch (command->mode) {
    case Mode::GET:
        qDebug() << "StoreUserSettingsRecordCommand Mode::GET (unexpected - ignoring)";
        return;
    case Mode::SET:
        qDebug() << "StoreUserSettingsRecordCommand Mode::SET (unexpected - ignoring)";
        return;
    case Mode::ERR:
        // Noted by the request; the wait goes on and its time-out applies.
        m_request.take(*command);
        qDebug() << "StoreUserSettingsRecordCommand Mode::ERR (error)";
        return;
    case Mode::INF:
        break;
    }
    // An answer about another version says nothing of the record asked for and must not advance
    // the step.
    if (Version(command->major, command->minor, command->patch) != m_storedSettingsVersion) {
        qDebug() << "StoreUserSettingsRecordCommand: INF: software version mismatch (ignoring)";
        return;
    }
    if (!command->isSupported) {
        qDebug() << "StoreUserSettingsRecordCommand: INF: 'isSupported' flag is false "
                    "(unexpected)";
        moveTo(STORE_USER_SETTINGS_ERROR);
        return;
    }
    // These statuses are final whether or not the SET was sent: a record reported as WRITTEN on
    // the first GET goes straight to the reset.
    switch (command->status) {
    case StoreUserSettingsRecordCommand::FAILED:
    case StoreUserSettingsRecordCommand::SERIALISE_ERROR:
    case StoreUserSettingsRecordCommand::BLOCK_WRITE_ERROR:
        qDebug() << "StoreUserSettingsRecordCommand: INF: status FAILED, SERIALISE_ERROR or "
                    "BLOCK_WRITE_ERROR (error)";
        m_userSettingsPollCount = 0;
        m_userSettingsSetSent = false;
        moveTo(STORE_USER_SETTINGS_ERROR);
        return;
    case StoreUserSettingsRecordCommand::WRITTEN:
        qDebug() << "StoreUserSettingsRecordCommand: INF: status WRITTEN (success)";
        // Both are cleared so that a later run of the step starts with a GET that can lead to a
        // SET.
        m_userSettingsPollCount = 0;
        m_userSettingsSetSent = false;
        moveTo(ISSUE_RESET_TO_BOOTLOADER);
        return;
    default:
        break;
    }
    if (!m_userSettingsSetSent) {
        m_userSettingsPollCount = 0;
        moveTo(ISSUE_SET_STORE_USER_SETTINGS);
    } else if (m_userSettingsPollCount > USER_SETTINGS_POLL_LIMIT) {
        // With a limit of 3, the answer to the SET finds a count of 0 and the answers to the next
        // three GETs find 1, 2 and 3; the fourth finds 4 and ends the polling.
        qDebug() << "StoreUserSettingsRecordCommand retry#" << m_userSettingsPollCount + 1
                 << "- giving up";
        m_userSettingsPollCount = 0;
        m_userSettingsSetSent = false;
        moveTo(STORE_USER_SETTINGS_ERROR);
    } else {
        moveTo(ISSUE_GET_STORE_USER_SETTINGS);
    }
}

} // namespace fwup

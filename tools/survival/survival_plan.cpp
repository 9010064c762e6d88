/*
 * Derives each survival step from its number alone and replays the steps in memory to predict the
 * manifest and the records after any count of them. Equal arguments to step_at give equal steps,
 * so the code doing the work and the code predicting its result need to share just the step number
 * and the list of base files. ExpectedContents keeps one manifest and one records array per step,
 * index 0 being the empty start, and its queries first extend both lists through advanceTo.
 */
#include "tools/survival/survival_plan.h"

#include "fwup/core/firmware_choice.h"

#include <QCryptographicHash>

#include <utility>

namespace survival {

Step step_at(int n, int firmwareCount)
{
    // firmwareCount must be positive, since the add branch takes a remainder by it. Steps 1, 4, 7
    // and so on are adds; the two between them save records.
    Step step;
    if (n % 3 != 1) {
        step.kind = StepKind::RecordsSave;
        // Four serial numbers take turns, so later saves replace records. Step 2 gives serial 3
        // and code 10000002; step 6 gives serial 3 again with code 10000006. A serial keeps its
        // detector name, because n % 4 also fixes (n / 2) % 2.
        step.serialNumber = QStringLiteral("%1").arg(n % 4 + 1, 32, 10, QLatin1Char('0'));
        step.userVerificationCode = QString::number(10000000 + n);
        step.detectorName =
            (n / 2) % 2 ? QStringLiteral("zenthramax") : QStringLiteral("zenthrapro");
        return step;
    }
    // c counts the adds from 0. Models alternate and the version moves on every second add, so
    // step 10 (c = 3) is ZENTHRAMAX with version 2, 1, 0. The twelve slots are full at c = 11;
    // step 37 (c = 12) meets the slot of step 1 again.
    const int c = n / 3;
    step.kind = StepKind::CatalogAdd;
    step.firmwareIndex = c % firmwareCount;
    step.info.detectorType =
        c % 2 ? fwup::DetectorType::ZENTHRAMAX : fwup::DetectorType::ZENTHRAPRO;
    step.info.detectorVersion = fwup::Version(2, static_cast<uint8_t>((c / 2) % 6), 0);
    step.info.podVersion = fwup::Version(1, 0, 0);
    step.info.hardwareVersion = 2;
    step.info.internalPath = fwup::qxb_internal_path(c % 2 + 1);
    return step;
}

QByteArray firmware_variant(const QByteArray& base, int n)
{
    return base + QByteArrayLiteral("\nsurvival step ") + QByteArray::number(n) + '\n';
}

// Steps refer to firmware by position, so a prediction fits a run just when both have the same
// files in the same order.
ExpectedContents::ExpectedContents(QList<QByteArray> firmware) : m_firmware(std::move(firmware)) {}

QJsonObject ExpectedContents::manifestAfter(int n)
{
    advanceTo(n);
    return m_manifests.at(n);
}

QJsonArray ExpectedContents::recordsAfter(int n)
{
    advanceTo(n);
    return m_records.at(n);
}

bool ExpectedContents::manifestWrittenBy(int n)
{
    advanceTo(n);
    // An earlier query may have advanced past n, so a recorded first step can lie after it:
    // following manifestAfter(10), recordsWrittenBy(1) finds 2 and returns false. Zero means that
    // no such step has been applied yet.
    return m_firstManifestStep > 0 && m_firstManifestStep <= n;
}

bool ExpectedContents::recordsWrittenBy(int n)
{
    advanceTo(n);
    return m_firstRecordsStep > 0 && m_firstRecordsStep <= n;
}

void ExpectedContents::advanceTo(int n)
{
    while (m_manifests.size() <= n) {
        // Both lists grow together and start with one empty element, so their size is the number
        // of the next step and last() has something to return.
        const int i = m_manifests.size();
        const Step step = step_at(i, m_firmware.size());
        QJsonObject manifest = m_manifests.last();
        QJsonArray records = m_records.last();
        if (step.kind == StepKind::CatalogAdd) {
            if (!m_firstManifestStep)
                m_firstManifestStep = i;
            // The checksum must cover the bytes with the step's trailer, not the base file.
            const QByteArray bytes = firmware_variant(m_firmware.at(step.firmwareIndex), i);
            QJsonObject entry{
                {QStringLiteral("detectorVersion"), step.info.detectorVersion.toString()},
                {QStringLiteral("firmwareMd5Checksum"),
                 QString::fromLatin1(
                     QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())},
                {QStringLiteral("hardwareVersion"), step.info.hardwareVersion},
                {QStringLiteral("internalPath"), step.info.internalPath},
                {QStringLiteral("podVersion"), step.info.podVersion.toString()}};
            const QString key = fwup::detector_catalog_key(step.info.detectorType);
            QJsonArray entries = manifest.value(key).toArray();
            // Within one model the version identifies an entry. A match is replaced in place,
            // which keeps the array's order; a new version goes to the end.
            int slot = 0;
            while (slot < entries.size() &&
                   entries.at(slot).toObject().value(QStringLiteral("detectorVersion")) !=
                       entry.value(QStringLiteral("detectorVersion")))
                ++slot;
            if (slot < entries.size())
                entries.replace(slot, entry);
            else
                entries.append(entry);
            // toArray() gave a copy, so the changed array has to be put back.
            manifest.insert(key, entries);
        } else {
            if (!m_firstRecordsStep)
                m_firstRecordsStep = i;
            QJsonObject record{{QStringLiteral("serialNumber"), step.serialNumber},
                               {QStringLiteral("detectorType"), step.detectorName},
                               {QStringLiteral("userVerificationCode"), step.userVerificationCode}};
            int at = 0;
            while (at < records.size() &&
                   records.at(at).toObject().value(QStringLiteral("serialNumber")).toString() !=
                       step.serialNumber)
                ++at;
            if (at < records.size())
                records.replace(at, record);
            else
                records.append(record);
        }
        // Both are appended though a step changes just one of them; otherwise the index would no
        // longer be the step number.
        m_manifests.append(manifest);
        m_records.append(records);
    }
}

} // namespace survival

// The work the survival worker does, step by step, and the contents the
// catalog manifest and the records file must hold after any number of steps.
#pragma once

#include "fwup/core/types.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace survival {

enum class StepKind
{
    CatalogAdd,
    RecordsSave
};

struct Step
{
    StepKind kind = StepKind::CatalogAdd;
    // Catalog add: which base firmware file, and what the catalog is told.
    int firmwareIndex = 0;
    fwup::FirmwareInfo info;
    // Records save.
    QString serialNumber;
    QString userVerificationCode;
    QString detectorName;
};

// Step n (from 1) for firmwareCount base files. Adds identify six slots per
// model, so later adds replace entries (with new copies) instead of appending.
Step step_at(int n, int firmwareCount);

// The bytes added at step n: the base file with a trailer naming the step, so
// every add brings a copy the catalog does not have yet.
QByteArray firmware_variant(const QByteArray& base, int n);

// The manifest and the records after steps 1..n, built up step by step.
class ExpectedContents
{
public:
    explicit ExpectedContents(QList<QByteArray> firmware);

    // Both as they stand after step n (n >= 0); steps are applied as needed.
    QJsonObject manifestAfter(int n);
    QJsonArray recordsAfter(int n);
    // Whether any step up to n writes that file.
    bool manifestWrittenBy(int n);
    bool recordsWrittenBy(int n);

private:
    void advanceTo(int n);

    QList<QByteArray> m_firmware;
    QList<QJsonObject> m_manifests{QJsonObject()};
    QList<QJsonArray> m_records{QJsonArray()};
    int m_firstManifestStep = 0;
    int m_firstRecordsStep = 0;
};

} // namespace survival

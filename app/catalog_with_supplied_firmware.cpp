#include "app/catalog_with_supplied_firmware.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace fwup {

namespace {

// Lives with the window; on the window's first paint it schedules its task for
// the next turn of the event loop, after the painted frame has been flushed.
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget* window, std::function<void()> task)
        : QObject(window), m_task(std::move(task))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_scheduled) {
            m_scheduled = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                m_task();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_task;
    bool m_scheduled = false;
};

} // namespace

CatalogWithSuppliedFirmware::CatalogWithSuppliedFirmware(FirmwareCatalog& catalog, Import import)
    : m_catalog(catalog), m_import(std::move(import))
{}

void CatalogWithSuppliedFirmware::importAfterFirstPaint(QWidget* window)
{
    if (!importDone())
        new AfterFirstPaint(window, [this] { completeImport(); });
}

void CatalogWithSuppliedFirmware::completeImport()
{
    // Cleared first: the import fills the catalog underneath, never through here.
    const Import import = std::move(m_import);
    m_import = nullptr;
    if (import)
        import(m_catalog);
}

bool CatalogWithSuppliedFirmware::addOrUpdateFirmware(const FirmwareInfo& firmware)
{
    completeImport();
    return m_catalog.addOrUpdateFirmware(firmware);
}

QList<FirmwareInfo> CatalogWithSuppliedFirmware::firmwareForDetector(DetectorType type,
                                                                     int hardwareVersion)
{
    completeImport();
    return m_catalog.firmwareForDetector(type, hardwareVersion);
}

} // namespace fwup

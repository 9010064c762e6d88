/*
 * Keeps one process-wide map from detector location to the last failure reason, so that a caller
 * can tell a new failure from a repeated one. A failure adds or replaces an entry; a successful
 * opening, or a listing that lacks the location, removes it, and the next failure there is news
 * again. Every access to the map is made under its mutex.
 */
#include "fwup/hid/open_failure_log.h"

#include "fwup/hid/detector_location.h"

#include <QHash>
#include <mutex>

namespace fwup {
namespace hid {

namespace {

struct Log
{
    std::mutex mutex;
    QHash<QString, QString> reasons; // location -> reason logged
};

Log& log()
{
    static Log instance;
    return instance;
}

} // namespace

bool note_open_failure(QString const& location, QString const& reason)
{
    Log& l = log();
    const std::lock_guard<std::mutex> lock(l.mutex);
    auto it = l.reasons.find(location);
    if (it != l.reasons.end() && it.value() == reason)
        return false;
    l.reasons.insert(location, reason);
    return true;
}

void note_opened(QString const& location)
{
    Log& l = log();
    const std::lock_guard<std::mutex> lock(l.mutex);
    l.reasons.remove(location);
}

void note_listed(unsigned short vendorId, unsigned short productId, QStringList const& locations)
{
    QString const prefix = DetectorLocation::prefix(vendorId, productId);
    Log& l = log();
    const std::lock_guard<std::mutex> lock(l.mutex);
    // Erasing yields the following entry, so only the else branch advances. Entries whose location
    // has another prefix stay, since this listing says nothing about them.
    for (auto it = l.reasons.begin(); it != l.reasons.end();) {
        if (it.key().startsWith(prefix, Qt::CaseInsensitive) && !locations.contains(it.key()))
            it = l.reasons.erase(it);
        else
            ++it;
    }
}

} // namespace hid
} // namespace fwup

/*
 * Asks the update server for the newest firmware of one detector model and turns the answer into a
 * ready-made downloader. A search builds one GET request, and its reply comes back through the
 * network manager's finished signal to onRequestFinished, which checks the answer in local
 * variables and stores it only when all of it holds. An accepted search ends with searchFinished,
 * sent from the event loop and never from inside the starting call. Listeners then read
 * lastAnswerValid, lastSearchFailure and latestVersionDownloader, which all depend on the fields
 * that resetAnswer clears.
 */
#include "fwup/server/update_server_locator.h"

#include "fwup/server/reply_limits.h"
#include "fwup/server/server_answer.h"
#include "fwup/server/server_defaults.h"
#include "fwup/server/update_server_downloader.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

namespace fwup {

// Starts with the default time limits; the setters replace them for requests and downloaders made
// afterwards. No network object exists yet.
ZorbUpdateServerFirmwareLocator::ZorbUpdateServerFirmwareLocator(DetectorType detectorType,
                                                                 const QString& detectorName,
                                                                 const QUrl& serverUrl)
    : m_detectorType(detectorType), m_detectorName(detectorName), m_serverUrl(serverUrl),
      m_transferTimeoutMs(kUpdateServerTransferTimeoutMs),
      m_queryDeadlineMs(kUpdateQueryDeadlineMs), m_segmentDeadlineMs(kSegmentDeadlineMs)
{}

// Members declared after m_network are destroyed before it, so a finished signal sent while the
// manager goes down would reach fields that are already gone.
ZorbUpdateServerFirmwareLocator::~ZorbUpdateServerFirmwareLocator()
{
    // Replies still running must not call back into a half-destroyed locator.
    if (m_network)
        disconnect(m_network.get(), nullptr, this, nullptr);
}

// Made on the first query, not with the locator: a network access manager
// loads Qt's network plugins, which the window's first paint need not wait for.
QNetworkAccessManager& ZorbUpdateServerFirmwareLocator::network()
{
    if (!m_network) {
        m_network = std::make_unique<QNetworkAccessManager>();
        // An HTTPS answer must never be redirected to plain HTTP.
        m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        // Connected once on the manager rather than on each reply, so a request sent through
        // network() needs no connection of its own.
        connect(m_network.get(), &QNetworkAccessManager::finished, this,
                &ZorbUpdateServerFirmwareLocator::onRequestFinished);
    }
    return *m_network;
}

// Returns false, with no signal to follow, when the identity is of another detector type. True
// means that searchFinished will report the outcome, even for an address that is refused at once.
bool ZorbUpdateServerFirmwareLocator::startSearchForLatestVersion(const DetectorIdentity& identity)
{
    if (identity.detectorType != m_detectorType)
        return false;

    // A refused address ends the search as an unreachable server would, from the event loop.
    const QString addressProblem = update_server_address_problem(m_serverUrl);
    if (!addressProblem.isEmpty()) {
        // The zero timer lets the caller see the return value before the signal arrives. With this
        // as its context object, the callback is dropped if the locator is destroyed first.
        QTimer::singleShot(0, this, [this, addressProblem] {
            resetAnswer();
            qWarning() << "Failed to check for latest version" << addressProblem;
            failSearch(FailureCause::SERVER_UNREACHABLE, addressProblem);
        });
        return true;
    }

    // Works on a copy: setPath and setQuery replace whatever path and query the configured address
    // had, while m_serverUrl stays as given for the downloaders.
    QUrl url = m_serverUrl;
    url.setPath(QStringLiteral("/update"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("callback"), QStringLiteral("x"));
    query.addQueryItem(QStringLiteral("action"), QStringLiteral("getdetver"));
    query.addQueryItem(QStringLiteral("detectorname"), m_detectorName);
    // The server is asked for its newest version regardless of what is installed.
    query.addQueryItem(QStringLiteral("detsoftver"), Version().toString());
    query.addQueryItem(QStringLiteral("podsoftver"), Version().toString());
    url.setQuery(query);

    QNetworkRequest request(url);
    // A server that accepts the connection and then says nothing ends the search as a failure.
    set_update_server_transfer_timeout(request, m_transferTimeoutMs);
    // Preparation has to come before get(), which sends the request; watch() needs the reply that
    // get() returns and adds the size limit and the whole-request deadline.
    ReplyLimits::prepareRequest(request);
    ReplyLimits::watch(network().get(request), kUpdateAnswerLimit, m_queryDeadlineMs);
    return true;
}

// Gives the caller a new, parentless downloader on each call, or null unless the stored answer
// offers an update. The int casts rely on onRequestFinished having capped the size at
// kLargestApplicationSize and matched the segment count to it.
std::unique_ptr<FirmwareDownloader> ZorbUpdateServerFirmwareLocator::latestVersionDownloader()
{
    if (!m_updateAvailable)
        return nullptr;
    auto downloader = std::make_unique<ZorbUpdateServerDownloader>(
        m_detectorVersion, m_podVersion, m_serverUrl, m_detectorName,
        static_cast<int>(m_totalSegments), static_cast<int>(m_applicationSize), nullptr);
    downloader->setTransferTimeout(m_transferTimeoutMs);
    downloader->setSegmentDeadline(m_segmentDeadlineMs);
    return downloader;
}

// Returns every answer field to the state before the first search, so that a failed search cannot
// leave an earlier update on offer. The configured time limits are kept.
void ZorbUpdateServerFirmwareLocator::resetAnswer()
{
    m_updateAvailable = false;
    m_applicationSize = 0;
    m_totalSegments = 0;
    m_detectorVersion = Version();
    m_podVersion = Version();
    m_answerValid = false;
    m_lastFailure = FailureCause();
}

// Expects resetAnswer to have run. The cause is stored before the signal, because listeners may
// read lastSearchFailure from within their slot.
void ZorbUpdateServerFirmwareLocator::failSearch(FailureCause::Kind kind, const QString& detail)
{
    m_lastFailure = FailureCause::make(kind);
    m_lastFailure.detail = detail;
    emit searchFinished();
}

void ZorbUpdateServerFirmwareLocator::onRequestFinished(QNetworkReply* reply)
{
    // deleteLater, because the reply is still in use by the signal that led here; it stays
    // readable until control returns to the event loop.
    reply->deleteLater();
    resetAnswer();

    // Asked before error(), so that a reply cut off by a limit is reported with that reason and as
    // a bad answer, not as a general network failure.
    const QString limitReason = ReplyLimits::abortReason(*reply);
    if (!limitReason.isEmpty()) {
        qWarning() << "Failed to check for latest version" << limitReason;
        failSearch(FailureCause::SERVER_ANSWER, limitReason);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        const QString errorText = update_server_error_text(*reply, m_transferTimeoutMs);
        qWarning() << "Failed to check for latest version" << errorText;
        failSearch(update_server_failure_kind(*reply), errorText);
        return;
    }

    const QByteArray body = ReplyLimits::body(*reply);
    QJsonObject object;
    QString parseError;
    bool valid = unwrap_server_answer(body, object, parseError);
    if (!valid)
        qDebug() << "Error parsing update query response JSON:" << parseError;

    // Values are gathered in locals, so a half-read answer never reaches the members.
    bool update = false;
    qint64 applicationSize = 0;
    qint64 totalSegments = 0;
    Version detectorVersion;
    Version podVersion;
    if (valid) {
        // Logs a missing member and an unreadable one differently, and returns false for both.
        const auto readMember = [&object](const QString& name, auto&& reader) {
            if (!object.contains(name)) {
                qDebug() << "Update query response does not contain" << name;
                return false;
            }
            if (!reader(object.value(name))) {
                qDebug() << "Update query response's" << name << "malformed";
                return false;
            }
            return true;
        };
        // Every member is read so that every problem is reported.
        bool ok = readMember(QStringLiteral("update"),
                             [&](const QJsonValue& v) { return read_answer_bool(v, update); });
        // The call stands left of && so that it runs even when ok is already false. "update" has
        // to be read before this, since a size of 0 is accepted only without an update.
        ok = readMember(QStringLiteral("appsize"),
                        [&](const QJsonValue& v) {
                            // Firmware is a few megabytes; a larger size is no real answer,
                            // and an update has some bytes.
                            return read_answer_int64(v, applicationSize) && applicationSize >= 0 &&
                                   applicationSize <= kLargestApplicationSize &&
                                   (!update || applicationSize > 0);
                        }) &&
             ok;
        ok = readMember(QStringLiteral("totalsegments"),
                        [&](const QJsonValue& v) { return read_answer_int64(v, totalSegments); }) &&
             ok;
        // The firmware is cut into segments of a fixed size, so the two numbers must agree.
        if (ok &&
            totalSegments != (applicationSize + kServerSegmentSize - 1) / kServerSegmentSize) {
            // The division rounds up: with segments of 740000 bytes, 1500000 bytes need (1500000 +
            // 739999) / 740000 = 3 segments, and 0 bytes need 0. The comparison is skipped if an
            // earlier member was bad, as the numbers may then be unset.
            qDebug() << "Update query response's" << QStringLiteral("totalsegments") << "malformed";
            ok = false;
        }
        // A version that does not read is malformed, not 0.0.0.
        ok = readMember(
                 QStringLiteral("detver"),
                 [&](const QJsonValue& v) { return read_answer_version(v, detectorVersion); }) &&
             ok;
        ok = readMember(QStringLiteral("podver"),
                        [&](const QJsonValue& v) { return read_answer_version(v, podVersion); }) &&
             ok;
        valid = ok;
    }

    if (!valid) {
        qWarning() << "Failed to parse server response for latest version";
        // An empty parseError here means that the JSON was readable but one of its members was not
        // acceptable.
        failSearch(FailureCause::SERVER_ANSWER,
                   parseError.isEmpty() ? QStringLiteral("malformed answer") : parseError);
        return;
    }

    // From here on the answer counts as understood, also when it says that there is no update.
    m_answerValid = true;
    m_updateAvailable = update;
    m_applicationSize = applicationSize;
    m_totalSegments = totalSegments;
    m_detectorVersion = detectorVersion;
    m_podVersion = podVersion;

    if (!m_updateAvailable) {
        qDebug() << "Server indicates no update available for" << m_detectorName;
        emit searchFinished();
        return;
    }

    // One arg() call fills all the places together, so a "%2" inside the detector name would not
    // be replaced in turn. MB means a million bytes: 1500000 is shown as 1.5.
    const QString text =
        QStringLiteral(
            "There is an update available for %1: det %2, pod %3. It is %4 bytes (%5 MB)")
            .arg(m_detectorName, m_detectorVersion.toString(), m_podVersion.toString(),
                 QString::number(m_applicationSize),
                 QString::number(m_applicationSize / 1000000.0, 'g', 6));
    qInfo().noquote() << text;
    emit searchFinished();
}

} // namespace fwup

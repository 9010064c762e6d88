#include "fwup/server/update_server_locator.h"

#include "fwup/server/server_answer.h"
#include "fwup/server/server_defaults.h"
#include "fwup/server/update_server_downloader.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace fwup {

ZorbUpdateServerFirmwareLocator::ZorbUpdateServerFirmwareLocator(DetectorType detectorType,
                                                                 const QString& detectorName,
                                                                 const QUrl& serverUrl)
    : m_detectorType(detectorType), m_detectorName(detectorName), m_serverUrl(serverUrl),
      m_transferTimeoutMs(kUpdateServerTransferTimeoutMs)
{}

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
        connect(m_network.get(), &QNetworkAccessManager::finished, this,
                &ZorbUpdateServerFirmwareLocator::onRequestFinished);
    }
    return *m_network;
}

bool ZorbUpdateServerFirmwareLocator::startSearchForLatestVersion(const DetectorIdentity& identity)
{
    if (identity.detectorType != m_detectorType)
        return false;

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
    network().get(request);
    return true;
}

std::unique_ptr<FirmwareDownloader> ZorbUpdateServerFirmwareLocator::latestVersionDownloader()
{
    if (!m_updateAvailable)
        return nullptr;
    auto downloader = std::make_unique<ZorbUpdateServerDownloader>(
        m_detectorVersion, m_podVersion, m_serverUrl, m_detectorName, m_totalSegments,
        m_applicationSize, nullptr);
    downloader->setTransferTimeout(m_transferTimeoutMs);
    return downloader;
}

void ZorbUpdateServerFirmwareLocator::onRequestFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    m_updateAvailable = false;
    m_applicationSize = 0;
    m_totalSegments = 0;
    m_detectorVersion = Version();
    m_podVersion = Version();
    m_answerValid = false;
    m_searchFailure = {};

    if (reply->error() != QNetworkReply::NoError) {
        m_searchFailure = update_server_failure(*reply, m_transferTimeoutMs);
        qWarning() << "Failed to check for latest version" << m_searchFailure.detail;
        emit searchFinished();
        return;
    }

    const QByteArray body = reply->readAll();
    QJsonObject object;
    QString parseError;
    bool valid = unwrap_server_answer(body, object, parseError);
    if (!valid)
        qDebug() << "Error parsing update query response JSON:" << parseError;

    bool update = false;
    int applicationSize = 0;
    int totalSegments = 0;
    QString detectorVersion;
    QString podVersion;
    if (valid) {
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
        ok = readMember(QStringLiteral("appsize"),
                        [&](const QJsonValue& v) { return read_answer_int(v, applicationSize); }) &&
             ok;
        ok = readMember(QStringLiteral("totalsegments"),
                        [&](const QJsonValue& v) { return read_answer_int(v, totalSegments); }) &&
             ok;
        ok = readMember(
                 QStringLiteral("detver"),
                 [&](const QJsonValue& v) { return read_answer_string(v, detectorVersion); }) &&
             ok;
        ok = readMember(QStringLiteral("podver"),
                        [&](const QJsonValue& v) { return read_answer_string(v, podVersion); }) &&
             ok;
        valid = ok;
    }

    if (!valid) {
        m_searchFailure.kind = FailureCause::SERVER_ANSWER;
        m_searchFailure.detail =
            parseError.isEmpty()
                ? QStringLiteral("the answer lacks a member or has a malformed one")
                : parseError;
        qWarning() << "Failed to parse server response for latest version";
        emit searchFinished();
        return;
    }

    m_answerValid = true;
    m_updateAvailable = update;
    m_applicationSize = applicationSize;
    m_totalSegments = totalSegments;
    m_detectorVersion = Version::fromString(detectorVersion);
    m_podVersion = Version::fromString(podVersion);

    if (!m_updateAvailable) {
        qDebug() << "Server indicates no update available for" << m_detectorName;
        emit searchFinished();
        return;
    }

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

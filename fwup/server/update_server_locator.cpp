#include "fwup/server/update_server_locator.h"

#include "fwup/server/server_answer.h"
#include "fwup/server/server_defaults.h"
#include "fwup/server/update_server_downloader.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace fwup {

ZorbUpdateServerFirmwareLocator::ZorbUpdateServerFirmwareLocator(DetectorType detectorType,
                                                                 const QString& detectorName,
                                                                 const QUrl& serverUrl)
    : m_detectorType(detectorType), m_detectorName(detectorName), m_serverUrl(serverUrl),
      m_transferTimeoutMs(kUpdateServerTransferTimeoutMs)
{
    // An HTTPS answer must never be redirected to plain HTTP.
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    connect(&m_network, &QNetworkAccessManager::finished, this,
            &ZorbUpdateServerFirmwareLocator::onRequestFinished);
}

ZorbUpdateServerFirmwareLocator::~ZorbUpdateServerFirmwareLocator()
{
    // Replies still running must not call back into a half-destroyed locator.
    disconnect(&m_network, nullptr, this, nullptr);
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
    m_network.get(request);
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

    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "Failed to check for latest version"
                   << update_server_error_text(*reply, m_transferTimeoutMs);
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

// HTTPS with a certificate made for the test: answers are read over TLS, and a redirect from
// HTTPS to plain HTTP is never followed.
#include "fwup/server/update_server_downloader.h"
#include "fwup/server/update_server_locator.h"
#include "support/message_capture.h"
#include "tools/update-server/testing/update_server_fixture.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using fwup::Version;
using uu_testing::UpdateServerFixture;

namespace {

// Runs the real locator and downloader against two servers with the same firmware, one over HTTPS
// and one over plain HTTP. The suite setup makes a certificate, adds it to Qt's default CA list
// and starts both servers once, since making a key is slow. If a step fails, the servers stay
// stopped and SetUp() skips each test. The tests then use searchOn() and download() separately,
// and use redirect faults to send requests from one server to the other. The request lists show
// which server was really reached.
class TlsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        s_secure = new UpdateServerFixture;
        s_plain = new UpdateServerFixture;
        // Returning early is not a failure here: the fixtures exist but are not running, which
        // SetUp() turns into a skip.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty() ||
            !QSslSocket::supportsSsl())
            return;
        const QString cert = s_dir->filePath(QStringLiteral("cert.pem"));
        const QString key = s_dir->filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        // Only standard output is forwarded; the key generation progress that openssl writes to
        // standard error stays out of the test log.
        openssl.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        // The key has no passphrase, so the server can load it unattended. The address is also
        // given as an IP alternative name, which is what a client checks when the URL holds an
        // address.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                       QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return;
        // Trust the test's own certificate the ordinary way, through the CA list.
        QFile certFile(cert);
        certFile.open(QIODevice::ReadOnly);
        // The default configuration applies to the whole process, so the locator and downloader
        // pick it up without being told. It must be set before they make a connection.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QSslCertificate::fromData(certFile.readAll()));
        QSslConfiguration::setDefaultConfiguration(config);

        // 800000 bytes need two segments, one of 740000 and one of 60000, so a download has to
        // join them.
        const QList<uu_testing::StandInFirmware> firmware{
            {QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"), QStringLiteral("0.0.0"),
             UpdateServerFixture::patternBytes(800000), true}};
        s_plain->start(firmware);
        UpdateServerFixture::Options options;
        options.certificateFile = cert;
        options.keyFile = key;
        s_secure->start(firmware, options);
    }
    static void TearDownTestSuite()
    {
        // The servers go before the directory that holds the certificate and key files.
        delete s_secure;
        delete s_plain;
        delete s_dir;
    }
    void SetUp() override
    {
        if (!s_secure->isRunning() || !s_plain->isRunning())
            GTEST_SKIP() << "no HTTPS stand-in (openssl or TLS support missing)";
        // The servers are shared, so a fault or request left over from one test would upset the
        // next one's redirects and exact counts.
        ASSERT_TRUE(s_secure->clear());
        ASSERT_TRUE(s_plain->clear());
    }

    // Returns the downloader for the version found, or null when the search fails or finds
    // nothing. The caller owns it, and the locator is gone by then.
    static std::unique_ptr<fwup::FirmwareDownloader> searchOn(const QUrl& url)
    {
        fwup::ZorbUpdateServerFirmwareLocator locator(fwup::ZENTHRAPRO,
                                                      QStringLiteral("ZENTHRA PRO"), url);
        QSignalSpy searched(&locator, &fwup::RemoteFirmwareLocator::searchFinished);
        fwup::DetectorIdentity identity;
        identity.detectorType = fwup::ZENTHRAPRO;
        // ASSERT macros need a void function, so the helpers use EXPECT and carry on.
        EXPECT_TRUE(locator.startSearchForLatestVersion(identity));
        EXPECT_TRUE(searched.wait(10000));
        return locator.latestVersionDownloader();
    }

    static bool download(const QUrl& url, const QString& path)
    {
        // Version, segment count and size are given by hand to match the firmware above, so a
        // download can be tried even when the search is expected to fail.
        fwup::ZorbUpdateServerDownloader downloader(
            Version(2, 2, 0), Version(), url, QStringLiteral("ZENTHRA PRO"), 2, 800000, nullptr);
        QSignalSpy finished(&downloader, &fwup::FirmwareDownloader::finished);
        downloader.startDownload(path);
        EXPECT_TRUE(finished.wait(10000));
        // After a timeout the spy is empty and first() would be invalid, so that case counts as a
        // failed download.
        return !finished.isEmpty() && finished.first().at(0).toBool();
    }

    static QTemporaryDir* s_dir;
    static UpdateServerFixture* s_secure;
    static UpdateServerFixture* s_plain;
};

QTemporaryDir* TlsTest::s_dir = nullptr;
UpdateServerFixture* TlsTest::s_secure = nullptr;
UpdateServerFixture* TlsTest::s_plain = nullptr;

TEST_F(TlsTest, SearchAndDownloadWorkOverHttps)
{
    // Without this check the test could pass over plain HTTP and prove nothing about TLS.
    ASSERT_EQ(s_secure->url().scheme(), QStringLiteral("https"));
    EXPECT_TRUE(searchOn(s_secure->url()));
    const QString path = s_dir->filePath(QStringLiteral("secure.qxb"));
    ASSERT_TRUE(download(s_secure->url(), path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == UpdateServerFixture::patternBytes(800000));
}

TEST_F(TlsTest, RedirectFromHttpsToHttpIsNotFollowed)
{
    uutest::MessageCapture messages;
    const QString plainBase = s_plain->url().toString();
    // No path is given, so the fault redirects both the version query and the segment request.
    ASSERT_TRUE(s_secure->addFault(QStringLiteral("redirect=") + plainBase));

    EXPECT_FALSE(searchOn(s_secure->url()));
    EXPECT_TRUE(
        messages.contains(QtWarningMsg, QStringLiteral("Failed to check for latest version")));
    EXPECT_FALSE(download(s_secure->url(), s_dir->filePath(QStringLiteral("redirected.qxb"))));
    EXPECT_TRUE(messages.contains(QtWarningMsg, QStringLiteral("Failed to download segment 1 -")));

    // One query and one request for segment 1: the failed segment is not retried and segment 2 is
    // not asked for.
    EXPECT_EQ(s_secure->requests().size(), 2);
    EXPECT_TRUE(s_plain->requests().isEmpty());
}

TEST_F(TlsTest, RedirectThatStaysAsSafeIsFollowed)
{
    // The opposite direction, from HTTP to HTTPS, and for the version query only.
    ASSERT_TRUE(s_plain->addFault(QStringLiteral("redirect=") + s_secure->url().toString() +
                                  QStringLiteral("@/update")));
    EXPECT_TRUE(searchOn(s_plain->url()));
    // The offer could have come from either server; this request shows that the redirect was
    // followed.
    EXPECT_EQ(s_secure->requests().size(), 1);
}

} // namespace

// The update server through the system's proxy settings: which proxy a
// request takes under which environment, and a search, a download and
// detector-tool going through a forwarding proxy on loopback. Plain http is
// used only for servers on this computer, which no proxy serves, so the
// server speaks https under a name only the proxy can reach, with a
// throw-away certificate for that name.
#include "fwup/server/system_proxy.h"
#include "fwup/server/update_server_locator.h"
#include "support/forwarding_proxy.h"
#include "support/message_capture.h"
#include "tools/update-server/testing/update_server_fixture.h"

#include <QFile>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

using uu_testing::UpdateServerFixture;

namespace {

// Both spellings are listed, even those the program ignores, so that nothing set on the machine
// running the tests can change a result.
const char* const kProxyVariables[] = {"http_proxy",  "https_proxy", "no_proxy",  "HTTP_PROXY",
                                       "HTTPS_PROXY", "NO_PROXY",    "all_proxy", "ALL_PROXY"};

// Replaces the proxy environment of the whole process: variables not in the map end up unset, and
// an empty map means no proxy at all. The settings are applied last, once the variables hold their
// new values.
void set_proxy_environment(const std::map<QByteArray, QByteArray>& variables)
{
    for (const char* name : kProxyVariables)
        qunsetenv(name);
    for (const auto& [name, value] : variables)
        qputenv(name.constData(), value);
    fwup::use_system_proxy_settings();
}

// ---- Which proxy a request takes ---------------------------------------------

TEST(SystemProxy, ChoosesTheProxyTheEnvironmentNames)
{
    // The two ports tell which variable supplied the proxy. Nothing has to listen on them, because
    // this test only asks for the choice and never connects.
    const QByteArray http = "http://127.0.0.1:3128";
    const QByteArray https = "http://127.0.0.1:3129";
    // A no_proxy entry matches whole labels of a host name. For updates.example the entries
    // "example" and ".example" switch the proxy off, while "ample" does not, although the name
    // ends in those letters. The loopback cases set http_proxy and still expect a direct
    // connection.
    struct Case
    {
        const char* name;
        std::map<QByteArray, QByteArray> environment;
        const char* url;
        int expectedPort; // 0: no proxy
    } const cases[] = {
        {"nothing set", {}, "https://updates.example/update", 0},
        {"http", {{"http_proxy", http}}, "http://updates.example/update", 3128},
        {"https takes https_proxy",
         {{"http_proxy", http}, {"https_proxy", https}},
         "https://updates.example/update",
         3129},
        {"https falls back to http_proxy",
         {{"http_proxy", http}},
         "https://updates.example/update",
         3128},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", https}}, "https://updates.example/update", 3129},
        {"HTTP_PROXY is ignored", {{"HTTP_PROXY", http}}, "http://updates.example/update", 0},
        {"no_proxy names the domain",
         {{"https_proxy", https}, {"no_proxy", "other.test,example"}},
         "https://updates.example/update",
         0},
        {"no_proxy with a leading dot",
         {{"https_proxy", https}, {"no_proxy", ".example"}},
         "https://updates.example/update",
         0},
        {"no_proxy is a suffix of whole names",
         {{"https_proxy", https}, {"no_proxy", "ample"}},
         "https://updates.example/update",
         3129},
        {"NO_PROXY",
         {{"https_proxy", https}, {"NO_PROXY", "updates.example"}},
         "https://updates.example/update",
         0},
        {"no_proxy *",
         {{"https_proxy", https}, {"no_proxy", "*"}},
         "https://updates.example/update",
         0},
        {"loopback address", {{"http_proxy", http}}, "http://127.0.0.1:8080/update", 0},
        {"loopback v6", {{"http_proxy", http}}, "http://[::1]:8080/update", 0},
        {"localhost", {{"http_proxy", http}}, "http://localhost:8080/update", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_proxy_environment(c.environment);
        const QList<QNetworkProxy> proxies =
            QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QString(c.url))));
        // first() on an empty list is undefined, so the loop stops here if no entry came back. A
        // direct connection is an entry too, of type NoProxy.
        ASSERT_FALSE(proxies.isEmpty());
        if (c.expectedPort == 0) {
            EXPECT_EQ(proxies.first().type(), QNetworkProxy::NoProxy);
        } else {
            EXPECT_EQ(proxies.first().type(), QNetworkProxy::HttpProxy);
            EXPECT_EQ(proxies.first().hostName(), QStringLiteral("127.0.0.1"));
            EXPECT_EQ(proxies.first().port(), c.expectedPort);
        }
    }
    // The environment outlives this test, so the variables of the last case are removed again.
    set_proxy_environment({});
}

// ---- Through a proxy on loopback ----------------------------------------------

class ThroughProxyTest : public ::testing::Test
{
protected:
    // Starts one HTTPS server for the whole suite. Each early return leaves the server object in
    // place but not running, which SetUp() turns into a skip instead of a failure.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        // Created before the first early return, because SetUp() calls isRunning() through this
        // pointer in every case.
        s_server = new UpdateServerFixture;
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty() ||
            !QSslSocket::supportsSsl())
            return;
        const QString cert = s_dir->filePath(QStringLiteral("cert.pem"));
        const QString key = s_dir->filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        // The certificate signs itself and is valid for one day. -nodes leaves the key
        // unencrypted, so no passphrase is asked for, and the host name the locator will use is
        // written as both common name and alternative name.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                       QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=updates.invalid"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=DNS:updates.invalid")});
        // waitForFinished() also returns false if the program could not be started; a non-zero
        // exit code covers an openssl that rejects one of the options.
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return;
        QFile certFile(cert);
        certFile.open(QIODevice::ReadOnly);
        // Being self-signed, the certificate is its own authority and has to be added as one, or
        // the handshake would fail. The default configuration belongs to the process, so the
        // locator and the downloader pick it up without being told.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QSslCertificate::fromData(certFile.readAll()));
        QSslConfiguration::setDefaultConfiguration(config);
        UpdateServerFixture::Options options;
        options.certificateFile = cert;
        options.keyFile = key;
        // 800000 bytes are more than the 740000 one segment holds, so the download needs two
        // segments and more than one request has to pass the proxy.
        s_server->start(
            {{QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"), QStringLiteral("0.0.0"),
              UpdateServerFixture::patternBytes(800000), true}},
            options);
    }
    // The server goes first, since its certificate and key files lie in the directory.
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        if (!s_server->isRunning())
            GTEST_SKIP() << "no HTTPS stand-in (openssl or TLS support missing)";
        // Forgets the requests and faults of the test before, as the server is shared.
        ASSERT_TRUE(s_server->clear());
        // A new proxy for each test keeps its list of request lines free of earlier connections.
        proxy = std::make_unique<uutest::ForwardingProxy>(s_server->url().port());
        set_proxy_environment({{"https_proxy", proxy->address()}});
    }
    // Runs before the proxy member is destroyed, so the environment never names a proxy that is
    // gone.
    void TearDown() override { set_proxy_environment({}); }

    // A name that resolves nowhere: only the proxy can reach it.
    static QUrl server()
    {
        return QUrl(QStringLiteral("https://updates.invalid:%1").arg(s_server->url().port()));
    }
    // The request line of a tunnel to the server's name.
    static QString tunnelLine()
    {
        // The closing space ends the port number: without it, port 4430 would also match a line
        // expected for port 443.
        return QStringLiteral("CONNECT updates.invalid:%1 ").arg(s_server->url().port());
    }

    static QTemporaryDir* s_dir;
    static UpdateServerFixture* s_server;
    std::unique_ptr<uutest::ForwardingProxy> proxy;
};

QTemporaryDir* ThroughProxyTest::s_dir = nullptr;
UpdateServerFixture* ThroughProxyTest::s_server = nullptr;

TEST_F(ThroughProxyTest, SearchAndDownloadGoThroughTheProxy)
{
    fwup::ZorbUpdateServerFirmwareLocator locator(fwup::ZENTHRAPRO, QStringLiteral("ZENTHRA PRO"),
                                                  server());
    // The spy is connected before the search starts, so the signal cannot be missed.
    QSignalSpy searched(&locator, &fwup::RemoteFirmwareLocator::searchFinished);
    fwup::DetectorIdentity identity;
    identity.detectorType = fwup::ZENTHRAPRO;
    ASSERT_TRUE(locator.startSearchForLatestVersion(identity));
    ASSERT_TRUE(searched.wait(20000));
    // searchFinished also follows a search that failed, so the validity of the answer is checked
    // separately.
    ASSERT_TRUE(locator.lastAnswerValid());
    const auto downloader = locator.latestVersionDownloader();
    ASSERT_NE(downloader, nullptr);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("firmware.qxb"));
    QSignalSpy finished(downloader.get(), &fwup::FirmwareDownloader::finished);
    downloader->startDownload(file);
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(finished.first().first().toBool());
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), UpdateServerFixture::patternBytes(800000));

    // Every connection went through the proxy, as a tunnel to the named host.
    const QStringList lines = proxy->requestLines();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines)
        EXPECT_TRUE(line.startsWith(tunnelLine())) << line.toStdString();
}

TEST_F(ThroughProxyTest, DetectorToolGoesThroughTheProxy)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tool inherits this process's environment; with the other variables removed, a stray
    // no_proxy cannot lead it past the proxy.
    for (const char* name : kProxyVariables)
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("https_proxy"), QString::fromLatin1(proxy->address()));
    tool.setProcessEnvironment(environment);
    // The build has to define UU_DETECTOR_TOOL_PROGRAM as a string literal, since QStringLiteral
    // accepts nothing else.
    tool.start(QStringLiteral(UU_DETECTOR_TOOL_PROGRAM),
               {QStringLiteral("check-update"), QStringLiteral("--model"), QStringLiteral("pro"),
                QStringLiteral("--server"), server().toString()});
    // Only the end of the tool is required. Its exit code is not checked, because the query cannot
    // succeed without the certificate.
    ASSERT_TRUE(tool.waitForFinished(30000));
    // The query went to the proxy, as a tunnel to the named host (the tool
    // does not trust the test's certificate, so it ends there; the search
    // above goes the whole way).
    const QStringList lines = proxy->requestLines();
    ASSERT_FALSE(lines.isEmpty()) << tool.readAllStandardError().toStdString();
    EXPECT_TRUE(lines.first().startsWith(tunnelLine())) << lines.first().toStdString();
}

// ---- Redirects ----------------------------------------------------------------

// Every hop of a redirect must be an address the update server may have. A stand-in on this
// computer that sends the locator to plain http elsewhere (here a name only the proxy reaches,
// behind which a second stand-in waits) is refused before any request goes there; a redirect to
// another server on this computer is followed.
TEST(Redirects, EveryHopMustBeAnAddressTheUpdateServerMayHave)
{
    UpdateServerFixture first;
    UpdateServerFixture elsewhere;
    const QList<uu_testing::StandInFirmware> firmware{
        {QStringLiteral("ZENTHRA PRO"), QStringLiteral("2.2.0"), QStringLiteral("0.0.0"),
         UpdateServerFixture::patternBytes(5000), true}};
    ASSERT_TRUE(first.start(firmware)) << first.errorText().toStdString();
    ASSERT_TRUE(elsewhere.start(firmware)) << elsewhere.errorText().toStdString();
    uutest::ForwardingProxy proxy(elsewhere.url().port());
    // The refused target is a plain http address, so http_proxy is the variable that would carry a
    // request there.
    set_proxy_environment({{"http_proxy", proxy.address()}});
    fwup::DetectorIdentity identity;
    identity.detectorType = fwup::ZENTHRAPRO;

    const struct
    {
        const char* name;
        QString target;
        bool followed;
    } cases[] = {
        {"plain http elsewhere",
         QStringLiteral("http://updates.invalid:%1").arg(elsewhere.url().port()), false},
        {"this computer", elsewhere.url().toString(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing also removes the redirect of the case before, so only one is in force at a
        // time.
        ASSERT_TRUE(first.clear());
        ASSERT_TRUE(elsewhere.clear());
        ASSERT_TRUE(first.addFault(QStringLiteral("redirect=%1@/update").arg(c.target)));
        fwup::ZorbUpdateServerFirmwareLocator locator(fwup::ZENTHRAPRO,
                                                      QStringLiteral("ZENTHRA PRO"), first.url());
        QSignalSpy searched(&locator, &fwup::RemoteFirmwareLocator::searchFinished);
        uutest::MessageCapture messages;
        ASSERT_TRUE(locator.startSearchForLatestVersion(identity));
        ASSERT_TRUE(searched.wait(20000));
        EXPECT_EQ(locator.lastAnswerValid(), c.followed) << messages.joined().toStdString();
        // One request means the search was passed on exactly once; none means the redirect was
        // stopped before the second server saw it.
        EXPECT_EQ(elsewhere.requests().size(), c.followed ? 1 : 0);
        if (!c.followed) {
            EXPECT_EQ(locator.lastSearchFailure().kind, fwup::FailureCause::SERVER_ANSWER);
            // Only the beginning is compared, up to the colon; the wording of the reason after it
            // may change freely.
            EXPECT_TRUE(locator.lastSearchFailure().detail.startsWith(
                QStringLiteral("redirected to %1/update: ").arg(c.target)))
                << locator.lastSearchFailure().detail.toStdString();
            // The second server's empty list would not show a request that got as far as the proxy
            // and no further, so the proxy's own list must be empty too.
            EXPECT_TRUE(proxy.requestLines().isEmpty());
        }
    }
    // Done while the proxy still exists, so later tests do not inherit its address.
    set_proxy_environment({});
}

} // namespace

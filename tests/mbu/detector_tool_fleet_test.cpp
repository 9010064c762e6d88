// detector-tool update and install with several detectors connected, as a
// service centre runs them: the program with the hidapi shim preloaded, the
// virtual detector serving every unit, the stand-in update server, and
// containers made by qxbtool. Each unit must end with exactly the image
// meant for it, and one unit's fate must not touch another's.
#include "tools/update-server/testing/update_server_fixture.h"
#include "tools/virtual-detector/testing/virtual_detector_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using vdet::VirtualDetectorFixture;

namespace {

QString build_path(const QString& relative)
{
    return QDir(QString::fromLocal8Bit(qgetenv("UU_BUILD_DIR"))).filePath(relative);
}

struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
    QJsonObject summary; // the last line under --json
    QList<QJsonObject> events;

    // The summary entry of the unit with this id ("d2").
    QJsonObject unit(const QString& id) const
    {
        for (const QJsonValue& v : summary.value("detectors").toArray())
            if (v.toObject().value("location").toString().endsWith("/dev/vhidraw-" + id))
                return v.toObject();
        return {};
    }
    std::string text() const { return (out + err).toStdString(); }
};

class DetectorToolFleetTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(qgetenv("UU_BUILD_DIR").isEmpty()); }

    // Starts the detectors (the detectors' own delays run ten times faster).
    void startDetectors(const QJsonArray& detectors)
    {
        VirtualDetectorFixture::Options options;
        options.timeScale = 0.1;
        ASSERT_TRUE(vd.start(QJsonObject{{"detectors", detectors}}, options))
            << vd.errorText().toStdString();
    }

    // A container for hardware versions 1 and 2 with one block per entry of
    // {model, version, size}.
    QString makeContainer(const QString& name, const QList<QStringList>& blocks)
    {
        const QString path = dir.filePath(name);
        QStringList args{"make",         "--family",   VirtualDetectorFixture::defaultFamilyFile(),
                         "--model",      blocks[0][0], "--firmware-version",
                         blocks[0][1],   "--hw-mask",  "0x6",
                         "--test-image", blocks[0][2]};
        for (int i = 1; i < blocks.size(); ++i)
            args << "--block"
                 << QStringLiteral("model=%1,version=%2,hw-mask=0x6,test-image=%3")
                        .arg(blocks[i][0], blocks[i][1], blocks[i][2]);
        args << "-o" << path;
        QProcess qxbtool;
        qxbtool.start(build_path("tools/qxbtool/qxbtool"), args);
        EXPECT_TRUE(qxbtool.waitForFinished(30000));
        EXPECT_EQ(qxbtool.exitCode(), 0) << qxbtool.readAllStandardError().toStdString();
        return path;
    }

    // The bare image of block index, as the application extracts it.
    QByteArray imageOf(const QString& container, int index)
    {
        const QString out = dir.filePath(QStringLiteral("block-%1.bin").arg(index));
        QProcess qxbtool;
        qxbtool.start(build_path("tools/qxbtool/qxbtool"),
                      {"extract", container, "--index", QString::number(index), "--family",
                       VirtualDetectorFixture::defaultFamilyFile(), "-o", out});
        EXPECT_TRUE(qxbtool.waitForFinished(30000));
        EXPECT_EQ(qxbtool.exitCode(), 0) << qxbtool.readAllStandardError().toStdString();
        QFile file(out);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // What the unit holds from its last install.
    QByteArray installedImage(const QString& id)
    {
        const QString answer = vd.control("IMAGE " + id);
        EXPECT_TRUE(answer.startsWith("OK")) << answer.toStdString();
        return QByteArray::fromHex(answer.mid(3).trimmed().toLatin1());
    }

    QString version(const QString& id) { return vd.state(id).value("softwareVersion").toString(); }

    static QString location(const QString& id, bool bootloader = false)
    {
        return QStringLiteral("HID::0x3a7c::%1::/dev/vhidraw-%2")
            .arg(bootloader ? "0x5a02" : "0x5a01", id);
    }

    Result tool(const QStringList& args)
    {
        QProcess process;
        process.setProcessEnvironment(vd.preloadEnvironment());
        process.start(build_path("tools/detector-tool/detector-tool"),
                      args + QStringList{"--data-dir", dir.filePath("data")});
        Result r;
        if (!process.waitForFinished(240000)) {
            process.kill();
            process.waitForFinished();
            return r;
        }
        r.exitCode = process.exitCode();
        r.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(process.readAllStandardError());
        if (args.contains("--json")) {
            for (const QString& line : r.out.split('\n', Qt::SkipEmptyParts)) {
                QJsonParseError error{};
                const QJsonObject object = QJsonDocument::fromJson(line.toUtf8(), &error).object();
                EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
                if (object.contains("event"))
                    r.events.append(object);
                else
                    r.summary = object;
            }
        }
        return r;
    }

    // Host frames or opens that reached the unit since the last vd.mark().
    bool touchedSinceMark(const QString& id)
    {
        for (const auto& e : vd.traceSinceMark())
            if (e.detector == id && (e.fromHost() || e.command == "open"))
                return true;
        return false;
    }

    QTemporaryDir dir;
    VirtualDetectorFixture vd;
};

// update --all: two models, three software versions, two hardware versions
// and a unit that already runs the newest firmware. Every firmware is
// downloaded once into the catalog, each unit ends with its model's image.
TEST_F(DetectorToolFleetTest, UpdateBringsMixedModelsAndVersionsUpToDateByteExact)
{
    const QString pro = makeContainer("pro.qxb", {{"pro", "2.3.0", "6000"}});
    const QString max = makeContainer("max.qxb", {{"max", "2.3.0", "7000"}});
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    uu_testing::UpdateServerFixture server;
    ASSERT_TRUE(server.start({{"ZENTHRA PRO", "2.3.0", "0.0.0", read(pro)},
                              {"ZENTHRA MAX", "2.3.0", "0.0.0", read(max)}}))
        << server.errorText().toStdString();
    startDetectors(QJsonArray{
        QJsonObject{{"id", "d1"}, {"model", "pro"}, {"softwareVersion", "2.0.3"}},
        QJsonObject{{"id", "d2"}, {"model", "max"}, {"softwareVersion", "2.1.12"}},
        QJsonObject{
            {"id", "d3"}, {"model", "pro"}, {"softwareVersion", "2.2.1"}, {"hardwareVersion", 2}},
        QJsonObject{{"id", "d4"}, {"model", "max"}, {"softwareVersion", "2.3.0"}},
    });
    vd.mark();
    const Result r = tool({"update", "--all", "--json", "--server", server.url().toString()});
    EXPECT_EQ(r.exitCode, 0) << r.text();
    EXPECT_EQ(r.summary.value("status"), "ok") << r.text();

    const QByteArray proImage = imageOf(pro, 0);
    const QByteArray maxImage = imageOf(max, 0);
    const std::map<QString, std::pair<QString, const QByteArray*>> updated = {
        {"d1", {"2.0.3", &proImage}}, {"d2", {"2.1.12", &maxImage}}, {"d3", {"2.2.1", &proImage}}};
    for (const auto& [id, expected] : updated) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(version(id), "2.3.0");
        EXPECT_EQ(installedImage(id), *expected.second);
        const QJsonObject unit = r.unit(id);
        EXPECT_EQ(unit.value("status"), "updated") << r.text();
        EXPECT_EQ(unit.value("from"), expected.first);
        EXPECT_EQ(unit.value("to"), "2.3.0");
    }
    EXPECT_EQ(r.unit("d4").value("status"), "up-to-date") << r.text();
    for (const auto& e : vd.traceSinceMark())
        EXPECT_FALSE(e.detector == "d4" && e.fromHost() &&
                     (e.command.startsWith("SoftwareReset") || e.command == "FilePutLpdCommand"))
            << "the up-to-date unit was reset: " << e.line.toStdString();

    // One download per firmware, however many units share it.
    int proSegments = 0;
    int maxSegments = 0;
    for (const QString& request : server.requests()) {
        if (request.startsWith("/detcode")) {
            proSegments += request.contains("PRO");
            maxSegments += request.contains("MAX");
        }
    }
    EXPECT_EQ(proSegments, 1);
    EXPECT_EQ(maxSegments, 1);
    // Filed in the catalog the window reads.
    QFile manifest(dir.filePath("data/catalog/firmware_file_catalog.json"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    EXPECT_TRUE(manifest.readAll().contains("2.3.0"));

    // Every event line names a unit and a step.
    for (const QJsonObject& e : r.events) {
        if (e.value("event") == "progress") {
            EXPECT_TRUE(e.value("location").toString().startsWith("HID::"));
            EXPECT_TRUE(e.contains("percent"));
        }
    }
}

// install FILE --all: a unit left in its bootloader by an interrupted update
// is recovered alongside two units of one model and version, which share one
// extracted image and each get it whole.
TEST_F(DetectorToolFleetTest, InstallRecoversABootloaderUnitAmongTwoOfOneModelAndVersion)
{
    const QString container =
        makeContainer("fw.qxb", {{"pro", "2.2.0", "9000"}, {"max", "2.2.0", "5000"}});
    startDetectors(QJsonArray{
        QJsonObject{{"id", "d1"}, {"model", "pro"}, {"softwareVersion", "2.0.3"}},
        QJsonObject{{"id", "d2"}, {"model", "pro"}, {"softwareVersion", "2.0.3"}},
        QJsonObject{{"id", "d3"}, {"model", "pro"}, {"mode", "bootloader"}},
    });
    const Result r = tool({"install", container, "--all"});
    EXPECT_EQ(r.exitCode, 0) << r.text();
    const QByteArray image = imageOf(container, 0);
    for (const QString id : {"d1", "d2", "d3"}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(version(id), "2.2.0");
        EXPECT_EQ(vd.state(id).value("mode"), "application");
        EXPECT_EQ(installedImage(id), image);
    }
    EXPECT_TRUE(r.out.contains(location("d3", true) + " (ZENTHRA PRO, S/N "));
    EXPECT_TRUE(r.out.contains("updated 0.0.0 -> 2.2.0")) << r.text();
    // Not a terminal: a few lines per unit and step, no per-percent lines.
    EXPECT_FALSE(r.out.contains('\r'));
    EXPECT_FALSE(r.out.contains(" 10%")) << r.text();
    EXPECT_LE(r.out.count(location("d1") + ": install"), 5) << r.text();
}

// One of four units is unplugged for good in the middle of its image: it
// ends with its cause, the other three finish with their whole image.
TEST_F(DetectorToolFleetTest, OneUnitUnpluggedForGoodMidImageDoesNotStopTheOthers)
{
    const QString container = makeContainer("fw.qxb", {{"pro", "2.2.0", "12000"}});
    QJsonArray detectors;
    for (const QString id : {"d1", "d2", "d3", "d4"}) {
        QJsonObject unit{{"id", id}, {"model", "pro"}, {"softwareVersion", "2.0.3"}};
        if (id == QLatin1String("d3"))
            unit.insert("unplugAtOffset", 5120);
        detectors.append(unit);
    }
    startDetectors(detectors);
    const Result r = tool({"install", container, "--all", "--json"});
    EXPECT_EQ(r.exitCode, 1) << r.text();
    EXPECT_EQ(r.summary.value("status"), "failed");
    const QByteArray image = imageOf(container, 0);
    for (const QString id : {"d1", "d2", "d4"}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(r.unit(id).value("status"), "updated") << r.text();
        EXPECT_EQ(version(id), "2.2.0");
        EXPECT_EQ(installedImage(id), image);
    }
    const QJsonObject failed = r.unit("d3");
    EXPECT_EQ(failed.value("status"), "failed");
    EXPECT_EQ(failed.value("error").toObject().value("kind"), "disconnected") << r.text();
    EXPECT_FALSE(vd.state("d3").value("attached").toBool());
    EXPECT_TRUE(r.err.contains("detector-tool install: " + location("d3") +
                               ": the detector was disconnected"))
        << r.err.toStdString();
}

// Several detectors and neither LOCATION nor --all: the locations are
// listed, exit 2, and no unit is even opened.
TEST_F(DetectorToolFleetTest, SeveralDetectorsWithoutLocationOrAllIsAUsageError)
{
    const QString container = makeContainer("fw.qxb", {{"pro", "2.2.0", "3000"}});
    startDetectors(QJsonArray{QJsonObject{{"id", "d1"}}, QJsonObject{{"id", "d2"}},
                              QJsonObject{{"id", "d3"}, {"mode", "bootloader"}}});
    const QList<QStringList> calls = {
        {"update", "--server", "http://127.0.0.1:9"},
        {"install", container},
        {"install", container, "--allow-reinstall"},
    };
    for (const QStringList& call : calls) {
        SCOPED_TRACE(call.join(' ').toStdString());
        vd.mark();
        const Result r = tool(call);
        EXPECT_EQ(r.exitCode, 2) << r.text();
        EXPECT_EQ(r.out,
                  location("d1") + "\n" + location("d2") + "\n" + location("d3", true) + "\n");
        EXPECT_TRUE(r.err.contains("3 detectors connected")) << r.text();
        for (const QString id : {"d1", "d2", "d3"})
            EXPECT_FALSE(touchedSinceMark(id)) << id.toStdString();
    }
    // Malformed or contradictory selections are usage errors too.
    for (const QStringList& call : QList<QStringList>{
             {"update", "d1"}, {"update", location("d1"), "--all"}, {"update", "--to", "2.x"}}) {
        const Result r = tool(call);
        EXPECT_EQ(r.exitCode, 2) << call.join(' ').toStdString() << r.text();
    }
}

// install FILE LOCATION writes that unit and no other, even of the same model.
// On a terminal (here an 80-column pseudo-terminal) the table is redrawn in
// place, shortened to fit.
TEST_F(DetectorToolFleetTest, InstallAtALocationWritesOnlyThatUnit)
{
    const QString container = makeContainer("fw.qxb", {{"pro", "2.2.0", "4000"}});
    startDetectors(QJsonArray{
        QJsonObject{{"id", "d1"}, {"softwareVersion", "2.0.3"}},
        QJsonObject{{"id", "d2"}, {"softwareVersion", "2.0.3"}},
        QJsonObject{{"id", "d3"}, {"softwareVersion", "2.0.3"}},
    });
    vd.mark();
    QProcess terminal;
    terminal.setProcessEnvironment(vd.preloadEnvironment());
    terminal.start("script", {"-qec",
                              QStringLiteral("stty cols 80; '%1' install '%2' '%3' --data-dir '%4'")
                                  .arg(build_path("tools/detector-tool/detector-tool"), container,
                                       location("d2"), dir.filePath("data")),
                              "/dev/null"});
    ASSERT_TRUE(terminal.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(terminal.readAllStandardOutput());
    EXPECT_EQ(terminal.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("\x1b[2A")) << "no redraw: " << out.toStdString();
    EXPECT_TRUE(out.contains(QRegularExpression("LOCATION +S/N +MODEL +VERSION +STEP")));
    EXPECT_TRUE(
        out.contains(QRegularExpression("/dev/vhidraw-d2 +\\.\\.\\.[0-9a-f]{8} +ZENTHRA PRO +"
                                        "2\\.0\\.3 -> 2\\.2\\.0 +install +[0-9]+%")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(location("d2") + " (ZENTHRA PRO, S/N ")) << out.toStdString();
    EXPECT_TRUE(out.contains("updated 2.0.3 -> 2.2.0"));
    EXPECT_EQ(version("d2"), "2.2.0");
    EXPECT_EQ(installedImage("d2"), imageOf(container, 0));
    for (const QString id : {"d1", "d3"}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(version(id), "2.0.3");
        EXPECT_EQ(vd.state(id).value("resets").toInt(), 0);
        EXPECT_FALSE(touchedSinceMark(id));
    }
}

// The catalog the first update filled (its manifest rebuilt from the copies
// when lost) serves the next one when the server cannot be reached, as in the
// window: the unit it has something newer for
// is updated, the other is up to date with the reason the server was not
// asked; --to names a version the catalog or the server has.
TEST_F(DetectorToolFleetTest, CatalogServesWhenTheServerCannotBeReached)
{
    const QString pro = makeContainer("pro.qxb", {{"pro", "2.3.0", "5000"}});
    QFile file(pro);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    uu_testing::UpdateServerFixture server;
    ASSERT_TRUE(server.start({{"ZENTHRA PRO", "2.3.0", "0.0.0", file.readAll()}}))
        << server.errorText().toStdString();
    startDetectors(QJsonArray{QJsonObject{{"id", "d1"}, {"softwareVersion", "2.0.3"}}});
    Result r = tool({"update", "--server", server.url().toString()});
    ASSERT_EQ(r.exitCode, 0) << r.text();
    EXPECT_EQ(version("d1"), "2.3.0");

    const QString gone = server.url().toString();
    server.stop();
    // A manifest lost meanwhile comes back from the copies, as in the window.
    ASSERT_TRUE(QFile::remove(dir.filePath("data/catalog/firmware_file_catalog.json")));
    ASSERT_TRUE(vd.plug(QJsonObject{{"id", "d2"}, {"softwareVersion", "2.1.0"}}));
    r = tool({"update", "--all", "--json", "--server", gone});
    EXPECT_EQ(r.exitCode, 0) << r.text();
    EXPECT_EQ(version("d2"), "2.3.0");
    EXPECT_EQ(installedImage("d2"), imageOf(pro, 0));
    EXPECT_EQ(r.unit("d2").value("status"), "updated");
    EXPECT_EQ(r.unit("d1").value("status"), "up-to-date");
    EXPECT_FALSE(r.unit("d1").value("server_error").toString().isEmpty()) << r.text();
    bool noted = false;
    for (const QJsonObject& e : r.events)
        noted = noted || (e.value("event") == "note" &&
                          e.value("message").toString().contains("only the catalog was checked"));
    EXPECT_TRUE(noted) << r.text();

    const struct
    {
        QStringList options;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"--to", "2.3.0"}, 0, "up to date (2.3.0; only the catalog was checked)"},
        {{"--to", "2.9.9"}, 1, "2.9.9 is neither in the catalog nor offered by the update server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        vd.mark();
        r = tool(QStringList{"update", location("d1"), "--server", gone} + c.options);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.text();
        EXPECT_TRUE(r.out.contains(c.message)) << r.text();
        for (const auto& e : vd.traceSinceMark())
            EXPECT_FALSE(e.fromHost() && e.command == "FilePutLpdCommand") << e.line.toStdString();
    }
    // The version it runs is written again only when asked.
    vd.mark();
    r = tool({"update", location("d1"), "--server", gone, "--to", "2.3.0", "--allow-reinstall"});
    EXPECT_EQ(r.exitCode, 0) << r.text();
    EXPECT_TRUE(r.out.contains("updated 2.3.0 -> 2.3.0")) << r.text();
    const auto since = vd.traceSinceMark();
    EXPECT_TRUE(std::any_of(since.begin(), since.end(), [](const vdet::TraceEntry& e) {
        return e.fromHost() && e.command == "FilePutLpdCommand";
    }));
}

// A refusal answers alike on every path: the one detector connected, named
// LOCATIONs, --all, and update --to: the same kind, exit status and
// sentence, and nothing is written.
TEST_F(DetectorToolFleetTest, RefusalsAnswerAlikeOnEveryPath)
{
    const QString container = makeContainer("fw.qxb", {{"pro", "2.2.0", "3000"}});
    startDetectors(QJsonArray{
        QJsonObject{{"id", "d1"}, {"model", "pro"}, {"softwareVersion", "2.3.0"}},
        QJsonObject{{"id", "d2"}, {"model", "pro"}, {"softwareVersion", "2.2.0"}},
        QJsonObject{{"id", "d3"}, {"model", "max"}, {"softwareVersion", "2.0.3"}},
    });
    const struct
    {
        const char* id;
        const char* kind;
        const char* message;
    } refusals[] = {
        {"d1", "wrong-version",
         "the detector runs 2.3.0, newer than 2.2.0 in block 0; give --allow-older"},
        {"d2", "wrong-version", "the detector already runs 2.2.0; give --allow-reinstall"},
        {"d3", "file",
         "no image for this detector's model and hardware version (ZENTHRA MAX hardware "
         "version 1 in fw.qxb)"},
    };
    auto expectRefused = [&](const QJsonObject& error, const Result& r, const char* kind,
                             const char* message) {
        EXPECT_EQ(error.value("kind").toString(), QLatin1String(kind)) << r.text();
        EXPECT_TRUE(error.value("message").toString().startsWith(QLatin1String(message)))
            << r.text();
        EXPECT_TRUE(r.err.contains(QLatin1String(message))) << r.text();
        for (const auto& e : vd.traceSinceMark())
            EXPECT_FALSE(e.fromHost() && e.command == "FilePutLpdCommand") << e.line.toStdString();
    };

    // Several at once, named or all.
    for (const QStringList& call : {QStringList{"install", container, "--all", "--json"},
                                    QStringList{"install", container, location("d1"),
                                                location("d2"), location("d3"), "--json"}}) {
        SCOPED_TRACE(call.join(' ').toStdString());
        vd.mark();
        const Result r = tool(call);
        EXPECT_EQ(r.exitCode, 1) << r.text();
        for (const auto& refusal : refusals) {
            const QJsonObject unit = r.unit(refusal.id);
            EXPECT_EQ(unit.value("status"), "failed") << r.text();
            expectRefused(unit.value("error").toObject(), r, refusal.kind, refusal.message);
        }
    }

    // The one detector connected, alone or named.
    for (const auto& refusal : refusals) {
        for (const QString other : {"d1", "d2", "d3"}) {
            if (other == QLatin1String(refusal.id))
                ASSERT_TRUE(vd.replug(other));
            else
                vd.unplug(other); // already unplugged is as good
        }
        for (const QStringList& call :
             {QStringList{"install", container, "--json"},
              QStringList{"install", container, location(refusal.id), "--json"}}) {
            SCOPED_TRACE(call.join(' ').toStdString());
            vd.mark();
            const Result r = tool(call);
            EXPECT_EQ(r.exitCode, 1) << r.text();
            const QJsonObject error = call.size() == 3
                                          ? r.summary.value("error").toObject()
                                          : r.unit(refusal.id).value("error").toObject();
            expectRefused(error, r, refusal.kind, refusal.message);
        }
    }

    // update --to an older version than the unit runs.
    QFile file(container);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    uu_testing::UpdateServerFixture server;
    ASSERT_TRUE(server.start({{"ZENTHRA PRO", "2.2.0", "0.0.0", file.readAll()}}))
        << server.errorText().toStdString();
    ASSERT_TRUE(vd.replug("d1"));
    vd.mark();
    const Result r = tool(
        {"update", location("d1"), "--to", "2.2.0", "--json", "--server", server.url().toString()});
    EXPECT_EQ(r.exitCode, 1) << r.text();
    expectRefused(r.unit("d1").value("error").toObject(), r, "wrong-version",
                  "the detector runs 2.3.0, newer than 2.2.0");
}

// What each of four units sees when they are updated together is what a
// unit updated alone sees: the same frames in the same order.
TEST_F(DetectorToolFleetTest, FourUnitsTogetherSeeTheFramesOfALoneUnit)
{
    const QString container = makeContainer("fw.qxb", {{"pro", "2.2.0", "9000"}});
    QJsonArray detectors;
    for (const QString id : {"d1", "d2", "d3", "d4"})
        detectors.append(QJsonObject{{"id", id}, {"model", "pro"}, {"softwareVersion", "2.0.3"}});
    startDetectors(detectors);
    // A unit's host frames without what names the handle or counts frames.
    auto frames = [this](const QString& id) {
        QStringList seen;
        for (const auto& e : vd.traceSinceMark()) {
            if (e.detector != id || !(e.fromHost() || e.command == "open" || e.command == "close"))
                continue;
            QStringList fields;
            for (auto it = e.fields.begin(); it != e.fields.end(); ++it)
                if (it.key() != "seq" && it.key() != "handle")
                    fields << it.key() + '=' + it.value();
            fields.sort();
            seen << QStringList{e.mode, e.command, e.verb, fields.join(' ')}.join(' ');
        }
        return seen;
    };

    vd.mark();
    Result r = tool({"install", container, location("d1")});
    ASSERT_EQ(r.exitCode, 0) << r.text();
    const QStringList alone = frames("d1");
    ASSERT_GT(alone.size(), 20);
    ASSERT_TRUE(vd.configure("d1", QJsonObject{{"softwareVersion", "2.0.3"}}));

    vd.mark();
    r = tool({"install", container, "--all"});
    ASSERT_EQ(r.exitCode, 0) << r.text();
    for (const QString id : {"d1", "d2", "d3", "d4"}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(version(id), "2.2.0");
        EXPECT_EQ(frames(id).join('\n').toStdString(), alone.join('\n').toStdString());
    }
}

} // namespace

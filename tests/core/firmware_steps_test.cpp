// The steps every place takes with a firmware file: the parsers' images or
// why there are none, the catalog's filing or why not.
#include "fwup/core/firmware_steps.h"

#include "support/fake_components.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using fwup::FailureCause;

// Gives each test an existing container file and a registry of two fake parsers, one without
// images and one with two for different models.
class FirmwareStepsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        container = dir.filePath("fw.qxb");
        ASSERT_TRUE(fake::write_file(container, "container"));
        parser->images = {fake::firmware(fwup::ZENTHRAPRO, 2, {1, 2, 0}),
                          fake::firmware(fwup::ZENTHRAMAX, 1, {2, 0, 0})};
        // The parser without images comes first, so a loop that stopped at the first answer would
        // collect nothing.
        parsers.append(empty);
        parsers.append(parser);
    }

    QTemporaryDir dir;
    QString container;
    // The fixture keeps its own pointers to the parsers, so a test can change what they return, or
    // read which paths they were given, after they were registered.
    std::shared_ptr<fake::Parser> empty = std::make_shared<fake::Parser>();
    std::shared_ptr<fake::Parser> parser = std::make_shared<fake::Parser>();
    fwup::Registry<fwup::FirmwareFileParser> parsers;
};

TEST_F(FirmwareStepsTest, EveryParserIsAskedAndTheirImagesCollected)
{
    const fwup::ParsedFirmware parsed = fwup::parse_firmware_file(parsers, container);
    EXPECT_FALSE(parsed.cause.isSet()) << parsed.cause.sentence().toStdString();
    ASSERT_EQ(parsed.images.size(), 2);
    EXPECT_EQ(parsed.images[0].filePath, container);
    // Each list holds the path once: no parser is skipped, and none is asked twice.
    EXPECT_EQ(empty->parsed, QStringList{container});
    EXPECT_EQ(parser->parsed, QStringList{container});
}

// Each says why in one line that starts with the path as given; only what
// is no regular file never reaches a parser.
TEST_F(FirmwareStepsTest, NoImagesIsAFileCauseThatSaysWhy)
{
    const QString fifo = dir.filePath("fifo.qxb");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString notes = dir.filePath("notes.txt");
    ASSERT_TRUE(fake::write_file(notes, "notes"));
    const struct
    {
        const char* name;
        QString path;
        // A missing file still goes to the parsers, and its reason is "no such file" all the same.
        // The FIFO, the folder and the device are refused before any parser could open them.
        bool parsersAsked;
        const char* says; // after "<path>: "
    } cases[] = {
        {"no parser knows it", notes, true,
         "not a firmware container with an image for a Zenthra detector"},
        {"missing", dir.filePath("missing.qxb"), true, "no such file"},
        {"a FIFO", fifo, false, "is a FIFO, not a firmware file"},
        {"a folder", dir.path(), false, "is a folder, not a firmware file"},
        {"a device", QStringLiteral("/dev/null"), false, "is a device, not a firmware file"},
    };
    // From here neither parser has an image, so even the readable notes.txt ends in a cause.
    parser->images.clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record grows with each call. Without clearing it, the rows that do ask the parsers
        // would make the FIFO row look as if it had asked them too.
        parser->parsed.clear();
        const fwup::ParsedFirmware parsed = fwup::parse_firmware_file(parsers, c.path);
        EXPECT_TRUE(parsed.images.isEmpty());
        EXPECT_EQ(parsed.cause.kind, FailureCause::FILE);
        EXPECT_FALSE(parsed.cause.writing);
        // The sentence is the path and the reason alone, without the "the firmware file could not
        // be read" that a FILE cause builds from its fields.
        EXPECT_EQ(parsed.cause.sentence(), c.path + QStringLiteral(": ") + QLatin1String(c.says));
        EXPECT_EQ(parsed.cause.path, c.path);
        EXPECT_EQ(parser->parsed.isEmpty(), !c.parsersAsked);
    }
}

TEST_F(FirmwareStepsTest, FilingTriesEveryImageAndNamesTheFirstThatFailed)
{
    fake::Catalog catalog;
    const fwup::ParsedFirmware added = fwup::add_to_catalog(parsers, catalog, container);
    EXPECT_FALSE(added.cause.isSet()) << added.cause.sentence().toStdString();
    EXPECT_EQ(added.images.size(), 2);
    EXPECT_EQ(catalog.entries.size(), 2);

    fake::Catalog refusing;
    refusing.acceptAdds = false;
    const FailureCause cause = fwup::file_in_catalog(refusing, added.images);
    // A refused image does not end the loop: both were offered to the catalog, though the first
    // had already failed.
    EXPECT_EQ(refusing.added.size(), 2);
    EXPECT_EQ(cause.kind, FailureCause::FILE);
    EXPECT_TRUE(cause.writing);
    // file_in_catalog() is given only images, so the path in the cause has to come from their
    // filePath.
    EXPECT_EQ(cause.path, container);
    EXPECT_EQ(
        cause.sentence(),
        QStringLiteral("the firmware in %1 could not be added to the catalog").arg(container));
    // An empty list is no failure, even with a catalog that refuses everything.
    EXPECT_FALSE(fwup::file_in_catalog(refusing, {}).isSet());

    // Nothing parsed is nothing filed: the parse's cause.
    parser->images.clear();
    fake::Catalog untouched;
    const fwup::ParsedFirmware none = fwup::add_to_catalog(parsers, untouched, container);
    EXPECT_TRUE(untouched.added.isEmpty());
    EXPECT_TRUE(none.cause.sentence().endsWith(QLatin1String("not a firmware container with an "
                                                             "image for a Zenthra detector")));
}

} // namespace

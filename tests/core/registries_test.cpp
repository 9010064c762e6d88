// Registries keep one entry per instance in registration order; the support
// list calls its functions in the order they were added.
#include "fwup/core/registries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace fwup;
using ::testing::ElementsAre;

namespace {

// Answers with its own name, which lets a test read the order of the registry's entries from their
// answers.
class NamedLocator : public DetectorLocator
{
public:
    explicit NamedLocator(QString name) : name_(std::move(name)) {}
    QStringList getConnectedDetectors() override { return {name_}; }

private:
    QString name_;
};

class NullParser : public FirmwareFileParser
{
public:
    QList<FirmwareInfo> parseFile(const QString&) override { return {}; }
};

// The registries belong to the whole process, so each test clears them first, to be rid of earlier
// entries, and again afterwards, so as to leave none to the next test.
class RegistriesTest : public ::testing::Test
{
protected:
    void SetUp() override { clear_all_registries(); }
    void TearDown() override { clear_all_registries(); }
};

// Joins the answers of all locators in the order in which the registry holds them.
QStringList answers(const Registry<DetectorLocator>& registry)
{
    QStringList out;
    for (const auto& locator : registry)
        out += locator->getConnectedDetectors();
    return out;
}

TEST_F(RegistriesTest, SameInstanceRegisteredTwiceLeavesOneEntry)
{
    auto& registry = global_detector_locator_registry();
    auto first = std::make_shared<NamedLocator>("first");
    auto second = std::make_shared<NamedLocator>("second");

    register_component(registry, first);
    register_component(registry, second);
    // The repeated instance keeps its first place; it is neither added at the end nor moved there.
    register_component(registry, first);
    // Equal behaviour is not identity: another instance is a new entry.
    register_component(registry, std::make_shared<NamedLocator>("first"));

    EXPECT_THAT(answers(registry), ElementsAre("first", "second", "first"));
    EXPECT_EQ(registry.at(0), first);
    // A second entry for the same instance would bring the count to 3.
    EXPECT_EQ(first.use_count(), 2); // shared by the test and the registry
}

TEST_F(RegistriesTest, EmptyPointerIsNotRegistered)
{
    // A null entry would otherwise reach every loop that calls its components without a check, as
    // answers() does.
    register_component(global_firmware_file_parser_registry(), std::shared_ptr<NullParser>());
    EXPECT_TRUE(global_firmware_file_parser_registry().isEmpty());
}

TEST_F(RegistriesTest, ConsumersWorkOnASnapshot)
{
    auto& registry = global_detector_locator_registry();
    register_component(registry, std::make_shared<NamedLocator>("a"));
    // Copying the registry copies the shared pointers: both lists name the same locators, but the
    // copy does not see what is registered later.
    const Registry<DetectorLocator> snapshot = registry;
    register_component(registry, std::make_shared<NamedLocator>("b"));
    EXPECT_THAT(answers(snapshot), ElementsAre("a"));
    EXPECT_THAT(answers(registry), ElementsAre("a", "b"));

    // A component taken from the snapshot outlives its removal from the registry.
    std::shared_ptr<DetectorLocator> kept = snapshot.first();
    // Empties only the global lists; the snapshot and `kept` still own the locator.
    clear_all_registries();
    EXPECT_THAT(kept->getConnectedDetectors(), ElementsAre("a"));
}

TEST_F(RegistriesTest, RegistriesAreProcessWideAndSeparate)
{
    EXPECT_EQ(&global_detector_locator_registry(), &global_detector_locator_registry());
    // Only the parser registry gets an entry, so any of the other five that is not empty would
    // share its storage.
    register_component(global_firmware_file_parser_registry(), std::make_shared<NullParser>());
    EXPECT_EQ(global_firmware_file_parser_registry().size(), 1);
    EXPECT_TRUE(global_detector_locator_registry().isEmpty());
    EXPECT_TRUE(global_detector_identifier_registry().isEmpty());
    EXPECT_TRUE(global_remote_firmware_locator_registry().isEmpty());
    EXPECT_TRUE(global_firmware_image_extractor_registry().isEmpty());
    EXPECT_TRUE(global_detector_updater_registry().isEmpty());
}

TEST(DetectorSupport, FunctionsRunInTheOrderTheyWereAdded)
{
    std::vector<int> before;
    // Other code in the test program may have added functions already, so they are counted first
    // and the result is compared with that number plus two.
    for_each_supported_detector([&](const DetectorSupport&) { before.push_back(0); });

    // The list lives until exit, so the functions own what they record into.
    auto calls = std::make_shared<std::vector<QString>>();
    add_detector_support([calls](const ApplicationConfiguration& c) {
        calls->push_back("first:" + c.updateServerUrl.toString());
    });
    add_detector_support([calls](const ApplicationConfiguration& c) {
        calls->push_back(QString("second:") + (c.useSecondKeySet ? "keys2" : "keys1"));
    });

    ApplicationConfiguration configuration;
    configuration.updateServerUrl = QUrl("https://updates.example");
    configuration.useSecondKeySet = true;
    int visited = 0;
    // The loop hands over each function without calling it; the visitor decides to call it, and
    // with which configuration.
    for_each_supported_detector([&](const DetectorSupport& support) {
        ++visited;
        support(configuration);
    });

    EXPECT_EQ(visited, static_cast<int>(before.size()) + 2);
    // Functions added elsewhere are called as well but do not hold this vector, so it lists just
    // the two from this test, in order.
    EXPECT_THAT(*calls, ElementsAre("first:https://updates.example", "second:keys2"));
}

} // namespace

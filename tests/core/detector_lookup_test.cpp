// The shared lookup: locations in locator order, every identifier on every
// location, and the early stop the update flow relies on (no detector is
// opened after the limit is reached).
#include "fwup/core/detector_lookup.h"
#include "support/fake_components.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using namespace fwup;
using ::testing::ElementsAreArray;

namespace {

// Accepts the locations it knows, answering with the given serial number;
// every call is logged as "<serial>@<location>".
class KnownIdentifier : public DetectorIdentifier
{
public:
    KnownIdentifier(QString serial, QStringList known, QStringList& calls)
        : serial_(std::move(serial)), known_(std::move(known)), calls_(calls)
    {}
    bool identifyDetector(const QString& location, DetectorIdentity& identity) override
    {
        calls_ << serial_ + QLatin1Char('@') + location;
        if (!identity.serialNumber.isEmpty() || !known_.contains(location))
            return false; // a used identity would leak values between attempts
        identity.serialNumber = serial_;
        return true;
    }

private:
    QString serial_;
    QStringList known_;
    QStringList& calls_;
};

TEST(DetectorLookup, LocationsComeInLocatorOrder)
{
    const Registry<DetectorLocator> locators = {
        std::make_shared<fake::Locator>(QStringList{"a1", "a2"}),
        std::make_shared<fake::Locator>(QStringList{}),
        std::make_shared<fake::Locator>(QStringList{"b1"}),
    };
    EXPECT_EQ(connected_detector_locations(locators), (QStringList{"a1", "a2", "b1"}));
    EXPECT_TRUE(connected_detector_locations({}).isEmpty());
}

TEST(DetectorLookup, EveryIdentifierOnEveryLocationUpToTheLimit)
{
    struct Case
    {
        const char* name;
        QStringList locations;
        int limit;
        QStringList found;    // "<serial>@<location>"
        QStringList attempts; // every call, in order
    };
    // Identifier x knows l1 and l3, identifier y knows l3 only.
    const Case cases[] = {
        {"nothing connected", {}, 0, {}, {}},
        {"none answers", {"l2"}, 0, {}, {"x@l2", "y@l2"}},
        {"all, in order",
         {"l1", "l2", "l3"},
         0,
         {"x@l1", "x@l3", "y@l3"},
         {"x@l1", "y@l1", "x@l2", "y@l2", "x@l3", "y@l3"}},
        {"stops at the second",
         {"l1", "l2", "l3"},
         2,
         {"x@l1", "x@l3"},
         {"x@l1", "y@l1", "x@l2", "y@l2", "x@l3"}},
        {"limit above the count", {"l3"}, 5, {"x@l3", "y@l3"}, {"x@l3", "y@l3"}},
    };
    for (const Case& c : cases) {
        QStringList calls;
        const Registry<DetectorIdentifier> identifiers = {
            std::make_shared<KnownIdentifier>("x", QStringList{"l1", "l3"}, calls),
            std::make_shared<KnownIdentifier>("y", QStringList{"l3"}, calls),
        };
        QStringList found;
        for (const IdentifiedDetector& d : identify_detectors(c.locations, identifiers, c.limit))
            found << d.identity.serialNumber + QLatin1Char('@') + d.location;
        EXPECT_THAT(found, ElementsAreArray(c.found)) << c.name;
        EXPECT_THAT(calls, ElementsAreArray(c.attempts)) << c.name;
    }
}

} // namespace

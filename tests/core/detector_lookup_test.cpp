// The shared lookup: locations in locator order, every identifier on every
// location, and the early stop the update flow relies on (no detector is
// opened after the limit is reached); the same lookup from the event loop,
// detectors side by side, giving the blocking lookup's result.
#include "fwup/core/detector_lookup.h"
#include "fwup/core/detector_relocation.h"
#include "support/fake_components.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace fwup;
using ::testing::ElementsAreArray;

namespace {

// Accepts the locations it knows, answering with the given serial number;
// every call is logged as "<serial>@<location>".
class KnownIdentifier : public DetectorIdentifier
{
public:
    // Both identifiers of a test case write to the same list, so the log shows how their calls
    // interleave. The list is held by reference and has to outlive the identifier.
    KnownIdentifier(QString serial, QStringList known, QStringList& calls)
        : serial_(std::move(serial)), known_(std::move(known)), calls_(calls)
    {}
    bool identifyDetector(const QString& location, DetectorIdentity& identity) override
    {
        // Logged before the check below, so attempts that end in a refusal appear in the log too.
        calls_ << serial_ + QLatin1Char('@') + location;
        if (!identity.serialNumber.isEmpty() || !known_.contains(location))
            return false; // a used identity would leak values between attempts
        // Only the serial number is filled in, which is enough because found_text() reads nothing
        // else of the identity.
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
    // The empty locator in the middle must neither leave a gap nor end the walk: b1 follows a2
    // directly.
    const Registry<DetectorLocator> locators = {
        std::make_shared<fake::Locator>(QStringList{"a1", "a2"}),
        std::make_shared<fake::Locator>(QStringList{}),
        std::make_shared<fake::Locator>(QStringList{"b1"}),
    };
    EXPECT_EQ(connected_detector_locations(locators), (QStringList{"a1", "a2", "b1"}));
    EXPECT_TRUE(connected_detector_locations({}).isEmpty());
}

// Gives each location an empty second field and keeps the order, since the lookup's result order
// is checked against it.
QList<ListedDetector> listed(const QStringList& locations)
{
    QList<ListedDetector> result;
    for (const QString& location : locations)
        result.append({location, QString()});
    return result;
}

// Uses the same "<serial>@<location>" form as the call log, so expected results and expected
// attempts can be written alike.
QStringList found_text(const QList<IdentifiedDetector>& found)
{
    QStringList text;
    for (const IdentifiedDetector& d : found)
        text << d.identity.serialNumber + QLatin1Char('@') + d.location;
    return text;
}

// Turns of the event loop until the condition holds (at most `turns`).
bool spin_until(const std::function<bool()>& condition, int turns = 1000)
{
    // The condition is tested before each turn, so one that already holds costs no turn.
    // processEvents() does not wait for new events, so the bound counts turns, not time.
    for (int i = 0; i < turns && !condition(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Tested once more, so a condition met during the last turn still counts.
    return condition();
}

TEST(DetectorLookup, EveryIdentifierOnEveryLocationUpToTheLimit)
{
    struct Case
    {
        const char* name;
        QStringList locations;
        // 0 means no limit: "all, in order" passes 0 and gets all three answers. The limit counts
        // identified detectors, not locations.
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
        // With limit 2, x@l1 is the first hit and x@l3 the second, so y is never called on l3
        // although it knows that location. The misses y@l1, x@l2 and y@l2 do not count towards the
        // limit.
        EXPECT_THAT(found_text(identify_detectors(c.locations, identifiers, c.limit)),
                    ElementsAreArray(c.found))
            << c.name;
        EXPECT_THAT(calls, ElementsAreArray(c.attempts)) << c.name;

        // The lookup from the event loop over identifiers that answer at
        // once: the same answer, the same calls, known at its start.
        calls.clear();
        DetectorLookup lookup(listed(c.locations), identifiers, c.limit);
        // Attached before start(), so a signal emitted from within start() would be counted as
        // well.
        QSignalSpy finished(&lookup, &DetectorLookup::finished);
        // start() returns true when the result is already complete; the caller then reads found()
        // directly and gets no finished signal.
        EXPECT_TRUE(lookup.start()) << c.name;
        EXPECT_THAT(found_text(lookup.found()), ElementsAreArray(c.found)) << c.name;
        EXPECT_THAT(calls, ElementsAreArray(c.attempts)) << c.name;
        // One turn of the loop gives a wrongly queued finished signal the chance to arrive before
        // the count is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(finished.count(), 0) << c.name;
    }
}

// Three detectors whose identifications end when the test says: x knows d1
// and d3, y knows d3; d2 answers nothing usable.
class PendingLookupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An identification stays pending until the test calls answer() for its location. That
        // release lasts, also for later identifications, until hold() takes it back.
        x->detectors.insert("d1", fake::identity(ZENTHRAPRO, 1, {1, 0, 0}, {}, "x1"));
        x->detectors.insert("d3", fake::identity(ZENTHRAPRO, 1, {1, 0, 0}, {}, "x3"));
        y->detectors.insert("d3", fake::identity(ZENTHRAMAX, 1, {1, 0, 0}, {}, "y3"));
        FailureCause silent = FailureCause::make(FailureCause::NO_ANSWER, "silent");
        x->causes.insert("d2", silent);
        y->causes.insert("d2", silent);
    }

    // The order matters: x is asked first on each detector, and y only once x has ended there.
    Registry<DetectorIdentifier> identifiers() const { return {x, y}; }

    // The test fixture is built anew for each test, so the logs and the released answers start out
    // empty.
    std::shared_ptr<fake::AsyncIdentifier> x = std::make_shared<fake::AsyncIdentifier>();
    std::shared_ptr<fake::AsyncIdentifier> y = std::make_shared<fake::AsyncIdentifier>();
};

TEST_F(PendingLookupTest, DetectorsSideBySideIdentifiersOneAfterAnother)
{
    DetectorLookup lookup(listed({"d1", "d2", "d3"}), identifiers());
    QSignalSpy finished(&lookup, &DetectorLookup::finished);
    EXPECT_FALSE(lookup.start());
    // Every detector asked at once, by its first identifier only.
    EXPECT_EQ(x->log->started, (QStringList{"d1", "d2", "d3"}));
    EXPECT_TRUE(y->log->started.isEmpty());

    // The last detector answers first; the result still comes in listing order.
    x->answer("d3");
    // Released before y is asked about d3, so y's identification can end as soon as the lookup
    // gets to it.
    y->answer("d3");
    ASSERT_TRUE(spin_until([&] { return y->log->started.contains("d3"); }));
    x->answer("d2");
    y->answer("d2");
    x->answer("d1");
    y->answer("d1");
    ASSERT_TRUE(spin_until([&] { return finished.count() > 0; }));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(lookup.isFinished());
    EXPECT_EQ(found_text(lookup.found()), (QStringList{"x1@d1", "x3@d3", "y3@d3"}));
    // SetUp() gives d2 a cause in both x and y, while y has no cause for d1. The first entry has
    // to carry the identifier's own message.
    ASSERT_EQ(lookup.unidentified().size(), 2);
    EXPECT_EQ(lookup.unidentified().at(0).location, "d2");
    EXPECT_EQ(lookup.unidentified().at(0).cause.message, "silent");
    EXPECT_TRUE(x->log->cancelled.isEmpty());
    // The condition never holds, so this simply runs 20 more turns, in which a second finished
    // signal would show up.
    spin_until([] { return false; }, 20);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(PendingLookupTest, WithALimitNoMoreDetectorsAreOpenedThanCouldBeNeeded)
{
    DetectorLookup lookup(listed({"d1", "d2", "d3"}), identifiers(), 2);
    QSignalSpy finished(&lookup, &DetectorLookup::finished);
    EXPECT_FALSE(lookup.start());
    // Two detectors could already fill the limit of 2, so d3 is not opened until one of them turns
    // out to give nothing.
    EXPECT_EQ(x->log->started, (QStringList{"d1", "d2"}));

    // d2 gives nothing: d3 takes its place.
    x->answer("d2");
    y->answer("d2");
    // The place becomes free only after both x and y have failed on d2, as y could still have
    // identified it.
    ASSERT_TRUE(spin_until([&] { return x->log->started.contains("d3"); }));
    EXPECT_EQ(x->log->mostRunning, 2);

    // d3's first answer would be the second detector, but d1 comes first in
    // the listing: the result waits for every identifier's answer on d1.
    x->answer("d3");
    // y is asked about d3 too, because d1 is still open: had d1 given nothing, both answers on d3
    // would be needed to reach 2.
    ASSERT_TRUE(spin_until([&] { return y->log->started.contains("d3"); }));
    x->answer("d1");
    ASSERT_TRUE(spin_until([&] { return y->log->started.contains("d1"); }));
    // x1 and x3 already make two, but an answer from y on d1 would come before x3 in listing order
    // and push it out.
    EXPECT_FALSE(lookup.isFinished());
    y->answer("d1");
    ASSERT_TRUE(spin_until([&] { return finished.count() > 0; }));
    EXPECT_EQ(found_text(lookup.found()), (QStringList{"x1@d1", "x3@d3"}));
    // y's identification of d3 is not needed any more: cancelled.
    EXPECT_EQ(y->log->cancelled, (QStringList{"d3"}));
    // The cancelled identification must also be counted as ended, leaving none running in either
    // identifier.
    EXPECT_EQ(x->log->running + y->log->running, 0);
}

TEST_F(PendingLookupTest, DestroyingOrCancellingEndsEveryIdentificationWithoutASignal)
{
    for (const bool destroy : {true, false}) {
        // Both rounds share the fixture's log, so the first round's cancellations must not be seen
        // in the second.
        x->log->cancelled.clear();
        // Held by a pointer so that one round can destroy the lookup while its identifications are
        // still running.
        auto lookup = std::make_unique<DetectorLookup>(listed({"d1", "d3"}), identifiers());
        QSignalSpy finished(lookup.get(), &DetectorLookup::finished);
        ASSERT_FALSE(lookup->start());
        if (destroy) {
            lookup.reset();
        } else {
            lookup->cancel();
            EXPECT_TRUE(lookup->found().isEmpty());
        }
        // Only x is checked: it was still pending on both detectors, so y had not been asked yet.
        EXPECT_EQ(x->log->cancelled, (QStringList{"d1", "d3"})) << destroy;
        // An answer that comes after the end must not reach the lookup, whether it was cancelled
        // or destroyed.
        x->answer("d1");
        spin_until([] { return false; }, 20);
        if (lookup) {
            EXPECT_EQ(finished.count(), 0);
        }
        // Without this, x would answer d1 at once in the second round, and its cancelled list
        // would no longer contain d1.
        x->hold("d1");
    }
}

TEST_F(PendingLookupTest, RememberedIdentitiesStandInAndCompleteAnswersAreRemembered)
{
    // Declared before the lookups that get its address, so it outlives them all and carries
    // identities from one to the next.
    RememberedIdentities remembered;
    x->answer("d1");
    y->answer("d1");
    {
        DetectorLookup first(listed({"d1", "d3"}), identifiers(), 2);
        first.useRemembered(&remembered);
        EXPECT_FALSE(first.start()); // d3 is held
        // x1 and x3 reach the limit of 2, so the lookup finishes while y is still held on d3.
        x->answer("d3");
        ASSERT_TRUE(spin_until([&] { return first.isFinished(); }));
        EXPECT_EQ(found_text(first.found()), (QStringList{"x1@d1", "x3@d3"}));
    }
    // d1 was answered by both identifiers: remembered. d3 was cut short by
    // the limit (y never finished): identified again.
    x->log->started.clear();
    y->log->started.clear();
    DetectorLookup second(listed({"d1", "d3"}), identifiers(), 2);
    second.useRemembered(&remembered);
    EXPECT_TRUE(second.start()); // x answers d3 at once now
    EXPECT_EQ(x->log->started, (QStringList{"d3"}));
    // d1 comes from the remembered identities and x3 fills the limit, so y has nothing left to do.
    EXPECT_TRUE(y->log->started.isEmpty());
    EXPECT_EQ(found_text(second.found()), (QStringList{"x1@d1", "x3@d3"}));

    // A detector the listing no longer shows is forgotten.
    x->log->started.clear();
    DetectorLookup third(listed({"d3"}), identifiers(), 2);
    third.useRemembered(&remembered);
    // y still holds d3 and x3 alone does not reach the limit, so this lookup stays unfinished. d1
    // has to be forgotten all the same, by a listing without it.
    third.start();
    DetectorLookup fourth(listed({"d1"}), identifiers(), 2);
    fourth.useRemembered(&remembered);
    fourth.start();
    // x being asked about d1 again shows that the remembered identity was dropped; otherwise it
    // would have stood in, as in the second lookup.
    EXPECT_TRUE(x->log->started.contains("d1"));
}

// --- finding the detector of an update again ---

class RelocationTest : public ::testing::Test
{
protected:
    // Starts an attempt and polls once without turning the event loop, so it gives a final answer
    // only if the identifier's answers were released beforehand.
    DetectorRelocation::Answer relocate()
    {
        relocation.start(expected, {locator}, {identifier});
        return relocation.poll();
    }

    const DetectorIdentity expected = fake::identity(ZENTHRAMAX, 1, {}, {}, "SN-1");
    std::shared_ptr<fake::Locator> locator = std::make_shared<fake::Locator>();
    std::shared_ptr<fake::AsyncIdentifier> identifier = std::make_shared<fake::AsyncIdentifier>();
    // The relocation reads its time, in milliseconds, from this member through the lambda below,
    // so tests move the clock by assigning to it.
    qint64 now = 5000;
    DetectorRelocation relocation{[this] { return now; }, 3000};
};

TEST_F(RelocationTest, AnswersFoundOrFailedWithTheCause)
{
    using Failure = DetectorRelocation::Failure;
    const FailureCause silent = FailureCause::make(FailureCause::NO_ANSWER, "silent");
    struct Case
    {
        const char* name;
        QStringList listed;
        QMap<QString, DetectorIdentity> known;
        QMap<QString, FailureCause> causes;
        // The fields after the status are compared only for FAILED rows; the FOUND rows leave them
        // at their defaults.
        DetectorRelocation::Status status;
        Failure failure;
        FailureCause::Kind kind;
        QString message; // of the cause
    };
    // Each of these two differs from the expected identity in one respect only, the serial number
    // here and the model below, so each mismatch is tested by itself.
    const DetectorIdentity otherUnit = fake::identity(ZENTHRAMAX, 1, {}, {}, "SN-2");
    const DetectorIdentity otherModel = fake::identity(ZENTHRAPRO, 1, {}, {}, "SN-1");
    // The count is judged before the identity: in "two", the expected detector is among those
    // found and the relocation still fails.
    const Case cases[] = {
        {"found", {"a"}, {{"a", expected}}, {}, DetectorRelocation::Status::FOUND, {}, {}, {}},
        {"found beside one that is no detector",
         {"x", "a"},
         {{"a", expected}},
         {},
         DetectorRelocation::Status::FOUND,
         {},
         {},
         {}},
        {"none listed",
         {},
         {},
         {},
         DetectorRelocation::Status::FAILED,
         Failure::NONE_LISTED,
         FailureCause::NOT_FOUND,
         "the detector could not be found again"},
        {"two",
         {"a", "b"},
         {{"a", expected}, {"b", otherUnit}},
         {},
         DetectorRelocation::Status::FAILED,
         Failure::NOT_ONE,
         FailureCause::NOT_FOUND,
         "2 detectors were found instead of one"},
        {"not identified, with the identifier's cause",
         {"a"},
         {},
         {{"a", silent}},
         DetectorRelocation::Status::FAILED,
         Failure::NOT_ONE,
         FailureCause::NO_ANSWER,
         "silent"},
        {"not identified",
         {"a"},
         {},
         {},
         DetectorRelocation::Status::FAILED,
         Failure::NOT_ONE,
         FailureCause::NOT_FOUND,
         "the detector could not be identified again"},
        {"another unit",
         {"a"},
         {{"a", otherUnit}},
         {},
         DetectorRelocation::Status::FAILED,
         Failure::OTHER_UNIT,
         FailureCause::NOT_FOUND,
         "another detector (S/N SN-2) was found instead of S/N SN-1"},
        {"another model",
         {"a"},
         {{"a", otherModel}},
         {},
         DetectorRelocation::Status::FAILED,
         Failure::OTHER_UNIT,
         FailureCause::NOT_FOUND,
         "the detector (S/N SN-1) now reports the model ZENTHRA PRO instead of ZENTHRA MAX"},
    };
    // One relocation object serves all rows without reset(), so nothing of a failed attempt may
    // carry over into the next row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        locator->locations = c.listed;
        identifier->detectors = c.known;
        identifier->causes = c.causes;
        for (const QString& location : c.listed)
            identifier->answer(location);
        const DetectorRelocation::Answer answer = relocate();
        EXPECT_FALSE(relocation.isLooking());
        // An assertion, because the fields checked below only make sense with the expected status;
        // a mismatch ends the whole test.
        ASSERT_EQ(answer.status, c.status);
        if (c.status == DetectorRelocation::Status::FOUND) {
            EXPECT_EQ(answer.location, "a");
            EXPECT_EQ(answer.identity.serialNumber, "SN-1");
            continue;
        }
        EXPECT_EQ(answer.failure, c.failure);
        EXPECT_EQ(answer.cause.kind, c.kind);
        EXPECT_EQ(answer.cause.message, c.message);
        // On a mismatch the answer still describes the detector that was found: SN-2 for "another
        // unit", SN-1 for "another model".
        if (c.failure == Failure::OTHER_UNIT) {
            EXPECT_EQ(answer.location, "a");
            EXPECT_EQ(answer.identity.serialNumber, c.known.value("a").serialNumber);
        }
    }
}

TEST_F(RelocationTest, ANodeThatCannotBeOpenedYetIsLookedForAgainForTheGracePeriod)
{
    locator->locations = QStringList{"a"};
    // CANNOT_OPEN is the cause that gets retried; NO_ANSWER in the test above fails on the first
    // attempt, with the clock standing still.
    FailureCause refused = FailureCause::make(FailureCause::CANNOT_OPEN, "refused");
    identifier->causes.insert("a", refused);
    identifier->answer("a");

    // Within the grace period: still looking, each attempt afresh.
    for (const qint64 at : {0, 1000, 2999}) {
        // The first refused attempt, at 5000, starts the grace period; the last one here, at 7999,
        // is 2999 ms into it and still waits.
        now = 5000 + at;
        EXPECT_EQ(relocate().status, DetectorRelocation::Status::WAITING) << at;
        EXPECT_FALSE(relocation.isLooking()) << "the next attempt starts anew";
    }
    // 8000 - 5000 = 3000, so the period is over once the full 3000 ms have passed, not only after
    // more than that.
    now = 8000;
    DetectorRelocation::Answer answer = relocate();
    ASSERT_EQ(answer.status, DetectorRelocation::Status::FAILED);
    EXPECT_EQ(answer.cause.kind, FailureCause::CANNOT_OPEN);
    EXPECT_EQ(answer.cause.message, "refused (still after 3000 ms)");

    // A new relocation (the next update) has its own grace period; so has one
    // after the detector was found.
    relocation.reset();
    // The clock still shows 8000: counted from the old start at 5000 this attempt would fail, so
    // waiting proves that the period began anew.
    EXPECT_EQ(relocate().status, DetectorRelocation::Status::WAITING);
    identifier->causes.clear();
    identifier->detectors.insert("a", expected);
    // Now 10500, 2500 ms into the new period.
    now += 2500;
    EXPECT_EQ(relocate().status, DetectorRelocation::Status::FOUND);
    identifier->detectors.clear();
    identifier->causes.insert("a", refused);
    // Now 13000, which is 5000 ms after the refusal at 8000. Waiting is only possible because
    // finding the detector ended that period.
    now += 2500;
    EXPECT_EQ(relocate().status, DetectorRelocation::Status::WAITING);
}

TEST_F(RelocationTest, IdentificationsFromTheEventLoopAreWaitedForAndWakeTheOwner)
{
    locator->locations = QStringList{"a"};
    identifier->detectors.insert("a", expected);
    int wakeUps = 0;
    relocation.setWakeUp([&] { ++wakeUps; });
    EXPECT_EQ(relocate().status, DetectorRelocation::Status::WAITING);
    EXPECT_TRUE(relocation.isLooking());
    // Polling again while the identification is pending changes nothing and may be repeated.
    EXPECT_EQ(relocation.poll().status, DetectorRelocation::Status::WAITING);

    identifier->answer("a");
    ASSERT_TRUE(spin_until([&] { return wakeUps > 0; }));
    // One wake-up for the finished attempt. It carries no answer itself; the owner has to call
    // poll() to get it.
    EXPECT_EQ(wakeUps, 1);
    const DetectorRelocation::Answer answer = relocation.poll();
    EXPECT_EQ(answer.status, DetectorRelocation::Status::FOUND);
    EXPECT_EQ(answer.location, "a");

    // reset() ends an attempt under way: its identification is cancelled.
    identifier->hold("a");
    relocation.start(expected, {locator}, {identifier});
    ASSERT_TRUE(relocation.isLooking());
    relocation.reset();
    EXPECT_FALSE(relocation.isLooking());
    // Only the second attempt is listed, since the first one ended with its answer.
    EXPECT_EQ(identifier->log->cancelled, QStringList{"a"});
}

} // namespace

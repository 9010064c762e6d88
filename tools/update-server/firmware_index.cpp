/*
 * Builds the answer bodies for update and segment queries, bending them as the given faults ask.
 * Without faults the result comes straight from ReleaseAnswers; with any fault, even one that
 * concerns delivery alone, the JSON object is built anew and passed through finish_answer. Modes
 * that are not handled here change nothing in the content. Segment-specific changes are made
 * before the general ones, so a "set" or "missing" fault has the last word on a member.
 */
#include "firmware_index.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Applies the faults that change the answer's content and wraps it.
std::shared_ptr<const std::string> finish_answer(QJsonObject object,
                                                 const std::vector<Fault>& faults)
{
    // These two act on the serialized text, so they are just noted here and their place in the
    // list does not matter. Member edits do follow the list: "missing" and then "set" on one name
    // leaves the member present.
    bool unwrapped = false;
    bool broken = false;
    for (const Fault& fault : faults) {
        const QString member = QString::fromStdString(fault.argument);
        if (fault.mode == "missing") {
            object.remove(member);
        } else if (fault.mode == "mistype") {
            // A string becomes a number and anything else a string, so the type always changes. An
            // absent member is added as "forty-two".
            const QJsonValue value = object.value(member);
            object.insert(member, value.isString() ? QJsonValue(42) : QJsonValue("forty-two"));
        } else if (fault.mode == "set") {
            // The first colon splits name from value, so the value may contain colons itself.
            const int colon = member.indexOf(QLatin1Char(':'));
            const QString name = member.left(colon);
            // The brackets let a bare value parse as a document: "segmentNumber:7" is read as [7].
            // An argument that is not valid JSON, or that holds several values such as "1,2", is
            // ignored.
            const QJsonDocument document =
                QJsonDocument::fromJson("[" + member.mid(colon + 1).toUtf8() + "]");
            if (colon > 0 && document.isArray() && document.array().size() == 1)
                object.insert(name, document.array().at(0));
        } else if (fault.mode == "unwrapped") {
            unwrapped = true;
        } else if (fault.mode == "broken-json") {
            broken = true;
        }
    }
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Cutting before the wrapping leaves the wrapper whole around a broken document.
    if (broken)
        json.truncate(json.size() / 2);
    if (unwrapped)
        return std::make_shared<const std::string>(json.constData(), json.size());
    return std::make_shared<const std::string>(ReleaseAnswers::wrapJson(json));
}

bool has_mode(const std::vector<Fault>& faults, const char* mode)
{
    return std::any_of(faults.begin(), faults.end(),
                       [mode](const Fault& f) { return f.mode == mode; });
}

} // namespace

std::shared_ptr<const std::string>
FirmwareIndex::updateAnswer(const ServerQuery& query, const std::vector<Fault>& faults) const
{
    if (faults.empty())
        return m_answers.updateAnswer(query);
    // A null entry means there is nothing to offer for this query.
    const ReleaseAnswers::Entry* offered = m_answers.offeredEntry(query);
    return finish_answer(
        offered ? ReleaseAnswers::offerObject(*offered) : ReleaseAnswers::noUpdateObject(), faults);
}

std::shared_ptr<const std::string>
FirmwareIndex::segmentAnswer(const ServerQuery& query, const std::vector<Fault>& faults) const
{
    if (faults.empty())
        return m_answers.segmentAnswer(query);
    const ReleaseAnswers::SegmentLookup lookup = m_answers.lookupSegment(query);
    // This comes before the "refuse" fault because the refusal needs an entry to describe, and an
    // unknown firmware has none.
    if (lookup.kind == ReleaseAnswers::SegmentKind::NO_SUCH_FIRMWARE)
        return finish_answer(ReleaseAnswers::noSuchFirmwareObject(), faults);
    if (lookup.kind == ReleaseAnswers::SegmentKind::REFUSAL || has_mode(faults, "refuse"))
        return finish_answer(ReleaseAnswers::refusalObject(*lookup.entry), faults);

    // The number looked up is the base for "wrong-segment", which answers segment 1 with 2 and
    // segment 5 with 4.
    const int number = lookup.number;
    QJsonObject object = ReleaseAnswers::segmentObject(*lookup.entry, number);
    // Faults apply in list order. "unexpected" replaces the whole object and so discards earlier
    // changes, while later ones are made to the new object.
    for (const Fault& fault : faults) {
        if (fault.mode == "wrong-segment")
            object.insert(QStringLiteral("segmentNumber"), number > 1 ? number - 1 : number + 1);
        else if (fault.mode == "wrong-name")
            object.insert(QStringLiteral("detectorName"), QStringLiteral("ZENTHRA NONE"));
        else if (fault.mode == "unexpected")
            object = QJsonObject{{QStringLiteral("request"), QStringLiteral("Try again later")}};
        else if (fault.mode == "bad-base64")
            object.insert(QStringLiteral("segment"), QStringLiteral("not*base64*at*all"));
    }
    return finish_answer(object, faults);
}

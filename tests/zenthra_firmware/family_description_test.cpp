// The family description against what containers and detectors in the field
// carry: a wrong block id or product id would make the program blind to them.
#include "fwup/zenthra/block_responder.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "keys/family_file.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace fwup::zenthra;
using qorv::qxbv3::block_id_from_string;

TEST(FamilyDescription, ModelsAreFoundByTypeNameAndBlock)
{
    const struct
    {
        fwup::DetectorType type;
        const char* name;
        const char* blockId;
        const char* serverName;
    } cases[] = {
        {fwup::ZENTHRAPRO, "pro", "TRSLCBM1", "ZENTHRA PRO"},
        {fwup::ZENTHRAMAX, "MAX", "TRSLCBM2", "ZENTHRA MAX"},
    };
    for (const auto& c : cases) {
        const Model* model = model_of(c.type);
        ASSERT_NE(model, nullptr) << c.name;
        EXPECT_EQ(model_named(QString::fromLatin1(c.name)), model) << c.name;
        EXPECT_EQ(model_of_block(block_id_from_string(c.blockId)), model) << c.name;
        EXPECT_STREQ(model->serverName, c.serverName);
        // The name the server knows is the one the rest of the program shows.
        EXPECT_EQ(QString::fromLatin1(model->serverName), fwup::detector_display_name(model->type));
    }
    EXPECT_EQ(model_of(fwup::BRL), nullptr);
    EXPECT_EQ(model_named(QStringLiteral("prox")), nullptr);
    EXPECT_EQ(model_of_block(block_id_from_string("BRLCBXSW")), nullptr);
    EXPECT_EQ(model_types(), (QList<fwup::DetectorType>{fwup::ZENTHRAPRO, fwup::ZENTHRAMAX}));
}

TEST(FamilyDescription, EveryBlockKindHasOneResponder)
{
    const struct
    {
        const char* blockId;
        Responder responder;
    } cases[] = {
        {"TRSLCBM1", Responder::TarselControlBox},
        {"TRSLCBM2", Responder::TarselControlBox},
        {"BRLCBXSW", Responder::BrlControlBox},
        {"BRLPODSW", Responder::BrlPod},
    };
    std::set<std::string> ids;
    for (const BlockKind& kind : block_kinds())
        EXPECT_TRUE(ids.insert(kind.blockId).second) << kind.blockId;
    EXPECT_EQ(ids.size(), std::size(cases));
    for (const auto& c : cases)
        EXPECT_EQ(responder_of_block(block_id_from_string(c.blockId)), c.responder) << c.blockId;
    EXPECT_EQ(responder_of_block(block_id_from_string("NOSUCHID")), std::nullopt);
}

// A tool that registered its own responder for an id keeps it, and asking the
// family for a responder registers the rest.
TEST(FamilyDescription, RegistrationKeepsWhatIsThere)
{
    auto& registry = qorv::qxbv3::globalBlockRegistry();
    const auto own = std::make_shared<qorv::qxbv3::FixedSecretAuthResponseGenerator>("a", "b");
    const auto podId = block_id_from_string("BRLPODSW");
    registry.erase(podId);
    registry.emplace(podId, [own] { return own; });
    EXPECT_EQ(fwup::registered_responder(podId), own);
    register_block_responders();
    EXPECT_EQ(fwup::registered_responder(podId), own);
    const auto proResponder = fwup::registered_responder(block_id_from_string("TRSLCBM1"));
    ASSERT_NE(proResponder, nullptr);
    EXPECT_NE(proResponder, own);
    registry.erase(podId);
}

TEST(FamilyDescription, ModesFollowTheFamilyFilesProductIds)
{
    const auto family =
        zenthra_family::load_family_file(zenthra_family::default_family_file_path());
    ASSERT_TRUE(family);
    EXPECT_EQ(usb_product_id(Mode::Application), family->productIds[0]);
    EXPECT_EQ(usb_product_id(Mode::Bootloader), family->productIds[1]);
    for (Mode mode : {Mode::Application, Mode::Bootloader})
        EXPECT_EQ(mode_of_usb_product_id(usb_product_id(mode)), mode);
    for (uint16_t other : family->otherProductIds)
        EXPECT_EQ(mode_of_usb_product_id(other), std::nullopt) << other;
    // The values the detectors report in their ProductTypeCommand.
    EXPECT_EQ(product_type(Mode::Application), 35);
    EXPECT_EQ(product_type(Mode::Bootloader), 36);
}

} // namespace

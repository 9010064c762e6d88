/*
 * Answers lookups over the constant model and block-kind tables and fills the process-wide block
 * registry from them. Model lookups scan the table from the front and return a pointer into it, so
 * a caller has nothing to free. Block ids are stored as text and converted before they are
 * compared or registered. register_block_responders must run before other code asks the registry
 * for a responder to one of these blocks.
 */
#include "fwup/zenthra/zenthra_family_description.h"

#include "qorv/qxbv3/block_registry.h"

namespace fwup::zenthra {

using qorv::qxbv3::BlockId;

const Model* model_of(DetectorType type)
{
    for (const Model& model : MODELS)
        if (model.type == type)
            return &model;
    return nullptr;
}

const Model* model_named(const QString& shortName)
{
    for (const Model& model : MODELS)
        if (shortName.compare(QLatin1String(model.shortName), Qt::CaseInsensitive) == 0)
            return &model;
    return nullptr;
}

const Model* model_of_block(const BlockId& blockId)
{
    for (const Model& model : MODELS)
        if (block_id(model) == blockId)
            return &model;
    return nullptr;
}

BlockId block_id(const Model& model)
{
    return qorv::qxbv3::block_id_from_string(model.blockId);
}

unsigned key_id(const Model& model, bool useSecondKeySet)
{
    // For the model "pro" this gives 2 with the first key set and 4 with the second.
    return useSecondKeySet ? model.secondKeyId : model.firstKeyId;
}

QList<DetectorType> model_types()
{
    QList<DetectorType> types;
    for (const Model& model : MODELS)
        types.append(model.type);
    return types;
}

std::array<BlockKind, MODELS.size() + OTHER_BLOCK_KINDS.size()> block_kinds()
{
    // The size is the sum of both tables, so n stays in range: the models take slots 0 and 1, the
    // other kinds 2 and 3.
    std::array<BlockKind, MODELS.size() + OTHER_BLOCK_KINDS.size()> kinds{};
    size_t n = 0;
    for (const Model& model : MODELS)
        kinds[n++] = {model.blockId, Responder::TarselControlBox};
    for (const BlockKind& other : OTHER_BLOCK_KINDS)
        kinds[n++] = other;
    return kinds;
}

std::optional<Responder> responder_of_block(const BlockId& blockId)
{
    for (const BlockKind& kind : block_kinds())
        if (qorv::qxbv3::block_id_from_string(kind.blockId) == blockId)
            return kind.responder;
    return std::nullopt;
}

void register_block_responders()
{
    qorv::qxbv3::BlockRegistry& registry = qorv::qxbv3::globalBlockRegistry();
    for (const BlockKind& kind : block_kinds()) {
        // Copied because the factory outlives the temporary array being looped over; capturing
        // kind by reference would leave it dangling.
        const Responder responder = kind.responder;
        // The texts are assembled for each responder and never kept here.
        registry.try_emplace(
            qorv::qxbv3::block_id_from_string(kind.blockId),
            [responder]() -> std::shared_ptr<qorv::qxbv3::AuthResponseGenerator> {
                return std::make_shared<qorv::qxbv3::FixedSecretAuthResponseGenerator>(
                    zenthra_family::responder_label(responder),
                    zenthra_family::responder_key_identifier(responder));
            });
    }
}

uint16_t usb_vendor_id()
{
    return zenthra_family::vendor_id();
}

uint16_t usb_product_id(Mode mode)
{
    return zenthra_family::discovery_product_ids()[mode == Mode::Application ? 0 : 1];
}

std::optional<Mode> mode_of_usb_product_id(uint16_t productId)
{
    // Inverts usb_product_id by trying both modes through it, so the two directions cannot
    // disagree.
    for (Mode mode : {Mode::Application, Mode::Bootloader})
        if (usb_product_id(mode) == productId)
            return mode;
    return std::nullopt;
}

uint16_t product_type(Mode mode)
{
    // As ProductTypeCommand reports it.
    return mode == Mode::Application ? 35 : 36;
}

SettingsGenerations settings_generations()
{
    // Version 2.0.0 falls into generation 1, while 1.9.9 lies below the range and counts as
    // legacy.
    return {qMakePair(SwVersionRange{Version(2, 0, 0), Version(255, 255, 255)}, 1)};
}

} // namespace fwup::zenthra

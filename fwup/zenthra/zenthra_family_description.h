// What the program knows of the Zenthra family, in one place: its models and
// their firmware blocks and keys, the other block kinds its containers carry,
// the detector's two modes with their product ids, the model bits of the
// feature unlocks and the settings generations. The registration, the
// parser, the extractor, the identifier and the tools read it from here; the
// generic layers receive what they need through the registration.
#pragma once

#include "fwup/core/types.h"
#include "keys/zenthra_family.h"
#include "qorv/qxbv3/headers.h"

#include <QList>
#include <QPair>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace fwup::zenthra {

struct Model
{
    DetectorType type;
    // As command lines spell it ("pro").
    const char* shortName;
    // The model's name in update-server requests.
    const char* serverName;
    // The container block that holds the model's control-box image.
    const char* blockId;
    // Key ids of the model's firmware key in the first and second key set.
    unsigned firstKeyId;
    unsigned secondKeyId;
    // The model's value of the feature unlocks' model bits, and the feature
    // bit of the software the model runs.
    uint32_t featureModel;
    uint32_t featureSoftware;
    // Recorded for a detector met in its bootloader whose model is assumed.
    const char* speculativeRecord;
};

inline constexpr std::array<Model, 2> MODELS{{
    {ZENTHRAPRO, "pro", "ZENTHRA PRO", "TRSLCBM1", 2, 4, 0x20, 0x400, "speculativeZenthraPro"},
    {ZENTHRAMAX, "max", "ZENTHRA MAX", "TRSLCBM2", 3, 5, 0x40, 0x800, "speculativeZenthraMax"},
}};

// The feature unlocks' bits that name the model, and those of test units.
inline constexpr uint32_t FEATURE_MODEL_MASK = 0x60;
inline constexpr uint32_t FEATURE_ENGINEERING_TESTING = 0x100;
inline constexpr uint32_t FEATURE_FIELD_TESTING = 0x200;

// Null when no model has that type, short name (any case) or block id.
const Model* model_of(DetectorType type);
const Model* model_named(const QString& shortName);
const Model* model_of_block(const qorv::qxbv3::BlockId& blockId);

qorv::qxbv3::BlockId block_id(const Model& model);
unsigned key_id(const Model& model, bool useSecondKeySet);
// The types of all models, in table order.
QList<DetectorType> model_types();

// Which challenge responder deciphers a kind of block: the models' blocks
// share the control-box responder.
using zenthra_family::Responder;
struct BlockKind
{
    const char* blockId;
    Responder responder;
};
// Block kinds of the family's containers that hold no model's image.
inline constexpr std::array<BlockKind, 2> OTHER_BLOCK_KINDS{{
    {"BRLCBXSW", Responder::BrlControlBox},
    {"BRLPODSW", Responder::BrlPod},
}};
// Every block kind in registration order: the models' blocks, then the others.
std::array<BlockKind, MODELS.size() + OTHER_BLOCK_KINDS.size()> block_kinds();
std::optional<Responder> responder_of_block(const qorv::qxbv3::BlockId& blockId);
// Puts a responder factory for every block kind into the process-wide block
// registry, built from the obfuscated tables; ids already there keep theirs,
// so calling it again changes nothing.
void register_block_responders();

// The detector runs its application or its bootloader; each mode has its own
// USB product id (the discovery ids, in this order) and product type.
enum class Mode
{
    Application,
    Bootloader,
};
uint16_t usb_vendor_id();
uint16_t usb_product_id(Mode mode);
std::optional<Mode> mode_of_usb_product_id(uint16_t productId);
uint16_t product_type(Mode mode);

// Software version ranges and the generation of user-settings record each
// one reads; versions outside every range have legacy settings.
using SettingsGenerations = QList<QPair<SwVersionRange, int>>;
SettingsGenerations settings_generations();

} // namespace fwup::zenthra

#include "fwup/zenthra/zenthra_registrar.h"

#include "fwup/hid/hid_detector_locator.h"
#include "fwup/mbu/zimlet_mbu_detector_updater.h"
#include "fwup/server/update_server_locator.h"
#include "fwup/zenthra/key_provider.h"
#include "fwup/zenthra/zenthra_detector_identifier.h"
#include "fwup/zenthra/zenthra_firmware_file_parser.h"
#include "fwup/zenthra/zenthra_mbu_firmware_image_extractor.h"
#include "keys/zenthra_family.h"
#include "qorv/qxbv3/headers.h"
#include "qorv/zimlet/commands.h"

#include <memory>

namespace fwup {

namespace {

const auto kProBlock = qorv::qxbv3::block_id_from_string("TRSLCBM1");
const auto kMaxBlock = qorv::qxbv3::block_id_from_string("TRSLCBM2");

// Runs during static initialisation; the library is linked as objects so the
// linker keeps this registration.
const bool kRegistered = [] {
    add_detector_support(&register_zenthra_support);
    return true;
}();

} // namespace

ZenthraRegistrar::ZenthraRegistrar(const QDir& dataDirectory, const QUrl& updateServerUrl,
                                   bool useSecondKeySet)
{
    const uint16_t vendorId = zenthra_family::vendor_id();
    const auto productIds = zenthra_family::discovery_product_ids();
    for (uint16_t productId : productIds)
        register_component(global_detector_locator_registry(),
                           std::make_shared<HidDetectorLocator>(vendorId, productId));

    register_component(global_detector_identifier_registry(),
                       std::make_shared<ZenthraDetectorIdentifier>(
                           dataDirectory.absoluteFilePath(QStringLiteral("zenthra_index.json"))));

    register_component(global_remote_firmware_locator_registry(),
                       std::make_shared<ZorbUpdateServerFirmwareLocator>(
                           ZENTHRAPRO, QStringLiteral("ZENTHRA PRO"), updateServerUrl));
    register_component(global_remote_firmware_locator_registry(),
                       std::make_shared<ZorbUpdateServerFirmwareLocator>(
                           ZENTHRAMAX, QStringLiteral("ZENTHRA MAX"), updateServerUrl));

    using qorv::zimlet::ProductTypeId;
    for (DetectorType type : {ZENTHRAPRO, ZENTHRAMAX})
        register_component(
            global_detector_updater_registry(),
            std::make_shared<ZimletMbuDetectorUpdater>(type, ProductTypeId::ZenthraBootloader,
                                                       ProductTypeId::ZenthraApplication));

    auto& keys = corvane_obfuscated_key_provider();
    const ZenthraKeyIds ids = zenthra_key_ids(useSecondKeySet);
    const auto proKey = keys.key(ids.pro);
    const auto maxKey = keys.key(ids.max);

    register_component(global_firmware_file_parser_registry(),
                       std::make_shared<ZenthraFirmwareFileParser>(ZENTHRAPRO, kProBlock, proKey));
    register_component(global_firmware_file_parser_registry(),
                       std::make_shared<ZenthraFirmwareFileParser>(ZENTHRAMAX, kMaxBlock, maxKey));
    register_component(global_firmware_image_extractor_registry(),
                       std::make_shared<ZenthraMbuFirmwareImageExtractor>(kProBlock, proKey));
    register_component(global_firmware_image_extractor_registry(),
                       std::make_shared<ZenthraMbuFirmwareImageExtractor>(kMaxBlock, maxKey));
}

void register_zenthra_support(const ApplicationConfiguration& configuration)
{
    ZenthraRegistrar(configuration.dataDirectory, configuration.updateServerUrl,
                     configuration.useSecondKeySet);
}

} // namespace fwup

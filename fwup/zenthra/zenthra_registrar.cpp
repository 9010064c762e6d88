/*
 * Connects the Zenthra family to the update flow in two stages. During static initialisation the
 * block responders are registered and a support function is put on the detector-support list. When
 * that function is called with the configuration, it constructs a registrar, which fills the
 * global registries with locators, identifier, updaters, parsers and extractors built from the
 * model table.
 */
#include "fwup/zenthra/zenthra_registrar.h"

#include "fwup/hid/hid_detector_locator.h"
#include "fwup/mbu/zimlet_mbu_detector_updater.h"
#include "fwup/server/update_server_locator.h"
#include "fwup/zenthra/key_provider.h"
#include "fwup/zenthra/zenthra_detector_identifier.h"
#include "fwup/zenthra/zenthra_family_description.h"
#include "fwup/zenthra/zenthra_firmware_file_parser.h"
#include "fwup/zenthra/zenthra_mbu_firmware_image_extractor.h"

#include <memory>

namespace fwup {

namespace {

// Runs during static initialisation; the library is linked as objects so the
// linker keeps this registration. The block kinds are known from then on.
const bool kRegistered = [] {
    // The block responders need no configuration and can be registered at once. The components
    // need the data directory, the server URL and the choice of key set, so they wait for the
    // support function.
    zenthra::register_block_responders();
    add_detector_support(&register_zenthra_support);
    return true;
}();

} // namespace

ZenthraRegistrar::ZenthraRegistrar(const QDir& dataDirectory, const QUrl& updateServerUrl,
                                   bool useSecondKeySet)
{
    // One locator for each mode, because a detector that restarts into its bootloader shows up
    // under another product id.
    const uint16_t vendorId = zenthra::usb_vendor_id();
    for (zenthra::Mode mode : {zenthra::Mode::Application, zenthra::Mode::Bootloader})
        register_component(
            global_detector_locator_registry(),
            std::make_shared<HidDetectorLocator>(vendorId, zenthra::usb_product_id(mode)));

    register_component(global_detector_identifier_registry(),
                       std::make_shared<ZenthraDetectorIdentifier>(
                           dataDirectory.absoluteFilePath(QStringLiteral("zenthra_index.json"))));

    for (const zenthra::Model& model : zenthra::MODELS)
        register_component(global_remote_firmware_locator_registry(),
                           std::make_shared<ZorbUpdateServerFirmwareLocator>(
                               model.type, QString::fromLatin1(model.serverName), updateServerUrl));

    for (const zenthra::Model& model : zenthra::MODELS)
        register_component(global_detector_updater_registry(), make_zenthra_updater(model.type));

    const QString records = dataDirectory.absoluteFilePath(QStringLiteral("zenthra_index.json"));
    // These factories build a new identifier or updater on each call, in contrast to the shared
    // objects registered above. The records path is captured by value because the factory outlives
    // this constructor.
    auto unit = std::make_shared<DetectorUnitComponents>();
    unit->makeIdentifier = [records] {
        return std::make_shared<ZenthraDetectorIdentifier>(records);
    };
    unit->makeUpdater = [](DetectorType type, Registry<DetectorLocator> locators,
                           Registry<DetectorIdentifier> identifiers) {
        // Kept as the concrete type until the relocation components are set, and tested because a
        // type outside the model table gives null, which is then passed on.
        std::shared_ptr<ZimletMbuDetectorUpdater> updater = make_zenthra_updater(type);
        if (updater)
            updater->setRelocationComponents(std::move(locators), std::move(identifiers));
        return std::shared_ptr<DetectorUpdater>(updater);
    };
    register_component(global_detector_unit_components_registry(), unit);

    // Parser and extractor of a model get the same block id and key, so a block that one lists can
    // be deciphered by the other.
    for (const zenthra::Model& model : zenthra::MODELS)
        register_component(
            global_firmware_file_parser_registry(),
            std::make_shared<ZenthraFirmwareFileParser>(model.type, zenthra::block_id(model),
                                                        firmware_key(model, useSecondKeySet)));
    for (const zenthra::Model& model : zenthra::MODELS)
        register_component(global_firmware_image_extractor_registry(),
                           std::make_shared<ZenthraMbuFirmwareImageExtractor>(
                               zenthra::block_id(model), firmware_key(model, useSecondKeySet)));
}

std::shared_ptr<ZimletMbuDetectorUpdater> make_zenthra_updater(DetectorType type)
{
    if (!zenthra::model_of(type))
        return nullptr;
    // The bootloader's type comes first (36), then the application's (35). Both are plain numbers,
    // so the compiler would not notice a swap.
    auto updater = std::make_shared<ZimletMbuDetectorUpdater>(
        type, zenthra::product_type(zenthra::Mode::Bootloader),
        zenthra::product_type(zenthra::Mode::Application));
    updater->keepUserSettings(zenthra::settings_generations());
    return updater;
}

void register_zenthra_support(const ApplicationConfiguration& configuration)
{
    ZenthraRegistrar(configuration.dataDirectory, configuration.updateServerUrl,
                     configuration.useSecondKeySet);
}

} // namespace fwup

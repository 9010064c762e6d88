/*
 * Holds one shared list per kind of component, plus a separate list of support callbacks. Each
 * accessor returns a reference to its list, so what one caller appends is seen by the next.
 * Callbacks are added through add_detector_support and visited in the order they were added.
 */
#include "fwup/core/registries.h"

#include <vector>

namespace fwup {

// Function-local statics: created on first use, thread-safe, live until exit.
Registry<DetectorLocator>& global_detector_locator_registry()
{
    static Registry<DetectorLocator> registry;
    return registry;
}

Registry<DetectorIdentifier>& global_detector_identifier_registry()
{
    static Registry<DetectorIdentifier> registry;
    return registry;
}

Registry<RemoteFirmwareLocator>& global_remote_firmware_locator_registry()
{
    static Registry<RemoteFirmwareLocator> registry;
    return registry;
}

Registry<FirmwareFileParser>& global_firmware_file_parser_registry()
{
    static Registry<FirmwareFileParser> registry;
    return registry;
}

Registry<FirmwareImageExtractor>& global_firmware_image_extractor_registry()
{
    static Registry<FirmwareImageExtractor> registry;
    return registry;
}

Registry<DetectorUpdater>& global_detector_updater_registry()
{
    static Registry<DetectorUpdater> registry;
    return registry;
}

Registry<DetectorUnitComponents>& global_detector_unit_components_registry()
{
    static Registry<DetectorUnitComponents> registry;
    return registry;
}

// Drops the registries' references; a component lives on while someone else holds its shared
// pointer. The support list is left as it is, so its callbacks can be visited again afterwards.
void clear_all_registries()
{
    global_detector_locator_registry().clear();
    global_detector_identifier_registry().clear();
    global_remote_firmware_locator_registry().clear();
    global_firmware_file_parser_registry().clear();
    global_firmware_image_extractor_registry().clear();
    global_detector_updater_registry().clear();
    global_detector_unit_components_registry().clear();
}

namespace {
std::vector<DetectorSupport>& support_list()
{
    static std::vector<DetectorSupport> list;
    return list;
}
} // namespace

void add_detector_support(const DetectorSupport& support)
{
    support_list().push_back(support);
}

void for_each_supported_detector(const std::function<void(const DetectorSupport&)>& visitor)
{
    // The visitor must not call add_detector_support: growing the vector can invalidate the
    // iteration in progress.
    for (const auto& support : support_list())
        visitor(support);
}

} // namespace fwup

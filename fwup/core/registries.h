// Process-wide component registries and the detector-support list.
// Consumers copy a registry and try its members in order; the first that
// accepts a request serves it.
#pragma once

#include "fwup/core/interfaces.h"

#include <QList>

#include <functional>
#include <memory>

namespace fwup {

template <typename T> using Registry = QList<std::shared_ptr<T>>;

Registry<DetectorLocator>& global_detector_locator_registry();
Registry<DetectorIdentifier>& global_detector_identifier_registry();
Registry<RemoteFirmwareLocator>& global_remote_firmware_locator_registry();
Registry<FirmwareFileParser>& global_firmware_file_parser_registry();
Registry<FirmwareImageExtractor>& global_firmware_image_extractor_registry();
Registry<DetectorUpdater>& global_detector_updater_registry();

// What a family registers so that several detectors can be updated at the
// same time: components that serve one detector alone, made afresh for each
// (an instance of the registries above serves one request at a time).
struct DetectorUnitComponents
{
    // An identifier for one detector.
    std::function<std::shared_ptr<DetectorIdentifier>()> makeIdentifier;
    // An updater for a detector of this type that finds its unit again only
    // through the given locators and identifiers; null for a type that is
    // not the family's.
    std::function<std::shared_ptr<DetectorUpdater>(DetectorType type,
                                                   Registry<DetectorLocator> locators,
                                                   Registry<DetectorIdentifier> identifiers)>
        makeUpdater;
};
Registry<DetectorUnitComponents>& global_detector_unit_components_registry();

// Appends the instance unless the registry already holds that same instance.
template <typename T, typename U>
void register_component(Registry<T>& registry, const std::shared_ptr<U>& component)
{
    std::shared_ptr<T> entry = component;
    if (entry && !registry.contains(entry))
        registry.append(entry);
}

// Empties all the registries (start-up of a test, or a second start-up in one process).
void clear_all_registries();

using DetectorSupport = std::function<void(const ApplicationConfiguration&)>;

void add_detector_support(const DetectorSupport& support);
void for_each_supported_detector(const std::function<void(const DetectorSupport&)>& visitor);

} // namespace fwup

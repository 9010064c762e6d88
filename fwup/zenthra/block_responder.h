// The challenge responder registered for a block id, as the firmware file
// parser and the image extractor look it up.
#pragma once

#include "fwup/zenthra/zenthra_family_description.h"
#include "qorv/qxbv3/block_registry.h"

#include <exception>
#include <memory>

namespace fwup {

// Null when the id is not registered or its factory fails: a broken
// registration is a misconfiguration the caller reports, never an exception.
// The family's block kinds are registered first if nobody has yet.
inline std::shared_ptr<qorv::qxbv3::AuthResponseGenerator>
registered_responder(const qorv::qxbv3::BlockId& blockId)
{
    try {
        zenthra::register_block_responders();
        return qorv::qxbv3::responder_for_block(blockId);
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace fwup

// Process-wide map from block id to the factory of its challenge responder.
#pragma once

#include "qorv/qxbv3/decrypt_data_source.h"
#include "qorv/qxbv3/headers.h"

#include <functional>
#include <map>
#include <memory>

namespace qorv::qxbv3 {

using AuthResponseFactory = std::function<std::shared_ptr<AuthResponseGenerator>()>;
using BlockRegistry = std::map<BlockId, AuthResponseFactory>;

// Empty until a device family registers its block kinds (the application's
// registration does so during static initialisation). Inserting a present id
// keeps the first factory.
BlockRegistry& globalBlockRegistry();

// The responder registered for a block id; empty when there is none.
std::shared_ptr<AuthResponseGenerator> responder_for_block(const BlockId& id);

} // namespace qorv::qxbv3

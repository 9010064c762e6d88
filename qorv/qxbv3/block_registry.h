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

// Holds "TRSLCBM1", "TRSLCBM2", "BRLCBXSW" and "BRLPODSW" from static
// initialisation on. Inserting a present id keeps the first factory.
BlockRegistry& globalBlockRegistry();

// The responder registered for a block id; empty when there is none.
std::shared_ptr<AuthResponseGenerator> responder_for_block(const BlockId& id);

} // namespace qorv::qxbv3

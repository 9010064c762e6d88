/*
 * Owns the one process-wide map and resolves an id by calling its stored factory, giving null for
 * an unknown id or empty factory.
 */
#include "qorv/qxbv3/block_registry.h"

namespace qorv::qxbv3 {

BlockRegistry& globalBlockRegistry()
{
    static BlockRegistry registry;
    return registry;
}

std::shared_ptr<AuthResponseGenerator> responder_for_block(const BlockId& id)
{
    const BlockRegistry& registry = globalBlockRegistry();
    auto it = registry.find(id);
    if (it == registry.end() || !it->second)
        return nullptr;
    return it->second();
}

} // namespace qorv::qxbv3

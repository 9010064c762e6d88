#include "qorv/qxbv3/block_registry.h"

#include "keys/zenthra_family.h"

namespace qorv::qxbv3 {

namespace {

AuthResponseFactory responder_factory(zenthra_family::Responder responder)
{
    // The texts are assembled for each responder and never kept here.
    return [responder]() -> std::shared_ptr<AuthResponseGenerator> {
        return std::make_shared<FixedSecretAuthResponseGenerator>(
            zenthra_family::responder_label(responder),
            zenthra_family::responder_key_identifier(responder));
    };
}

// Lives in this file so that whoever uses the registry links the registrations.
const bool registered = [] {
    using zenthra_family::Responder;
    BlockRegistry& registry = globalBlockRegistry();
    registry.emplace(block_id_from_string("TRSLCBM1"),
                     responder_factory(Responder::TarselControlBox));
    registry.emplace(block_id_from_string("TRSLCBM2"),
                     responder_factory(Responder::TarselControlBox));
    registry.emplace(block_id_from_string("BRLCBXSW"), responder_factory(Responder::BrlControlBox));
    registry.emplace(block_id_from_string("BRLPODSW"), responder_factory(Responder::BrlPod));
    return true;
}();

} // namespace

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

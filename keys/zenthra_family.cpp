/*
 * Answers lookups of device ids, login credentials and responder texts from constant tables made
 * at build time. Ids are returned as they stand, while credentials and texts are put together from
 * their scattered bytes anew on each call. Nothing is cached, so calls may come in any order.
 */
#include "keys/zenthra_family.h"

#include "keys/zenthra_family_data.h"

namespace zenthra_family {

namespace {

std::vector<uint8_t> assemble(const data::ScatteredSecret& secret)
{
    std::vector<uint8_t> bytes(secret.length);
    // The modulo keeps the read inside the block: an index of 32770 reads byte 2.
    for (uint32_t i = 0; i < secret.length; ++i)
        bytes[i] = secret.block[secret.indexes[i] % data::SCATTER_BLOCK_SIZE];
    return bytes;
}

std::string assemble_text(const data::ScatteredSecret& secret)
{
    const std::vector<uint8_t> bytes = assemble(secret);
    return std::string(bytes.begin(), bytes.end());
}

size_t responder_index(Responder responder)
{
    // These numbers must match the order of both responder tables.
    switch (responder) {
    case Responder::TarselControlBox:
        return 0;
    case Responder::BrlControlBox:
        return 1;
    case Responder::BrlPod:
        return 2;
    }
    // Reached only by a value outside the enumerators; 0 keeps the table access in range.
    return 0;
}

} // namespace

uint16_t vendor_id()
{
    return data::vendorId;
}

std::array<uint16_t, 2> discovery_product_ids()
{
    return data::productIds;
}

std::array<uint16_t, 4> other_product_ids()
{
    return data::otherProductIds;
}

bool has_login_credential(uint16_t productId)
{
    for (const data::CredentialRecord& record : data::credentials)
        if (record.productId == productId)
            return true;
    return false;
}

std::vector<uint8_t> login_credential(uint16_t productId)
{
    for (const data::CredentialRecord& record : data::credentials)
        if (record.productId == productId)
            return assemble(record.credential);
    return {};
}

std::string responder_label(Responder responder)
{
    return assemble_text(data::responderLabels[responder_index(responder)]);
}

std::string responder_key_identifier(Responder responder)
{
    return assemble_text(data::responderKeyIdentifiers[responder_index(responder)]);
}

} // namespace zenthra_family

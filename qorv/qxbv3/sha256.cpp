/*
 * Hashes several byte ranges as one continuous message, so the ranges "ab" and "c" give the same
 * digest as "abc".
 */
#include "qorv/qxbv3/sha256.h"

#include <tomcrypt.h>

#include <stdexcept>

namespace qorv::qxbv3 {

Digest sha256(std::initializer_list<ByteRange> ranges)
{
    hash_state state;
    Digest digest{};
    bool ok = sha256_init(&state) == CRYPT_OK;
    // Once ok is false, && skips the remaining library calls.
    for (const ByteRange& range : ranges)
        ok = ok && sha256_process(&state, static_cast<const unsigned char*>(range.data),
                                  static_cast<unsigned long>(range.size)) == CRYPT_OK;
    ok = ok && sha256_done(&state, digest.data()) == CRYPT_OK;
    if (!ok)
        throw std::runtime_error("SHA-256 failed.");
    return digest;
}

} // namespace qorv::qxbv3

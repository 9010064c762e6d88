// SHA-256 over a sequence of byte ranges, through LibTomCrypt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace qorv::qxbv3 {

struct ByteRange
{
    const void* data;
    size_t size;
};

using Digest = std::array<uint8_t, 32>;

// The digest of the ranges one after the other; throws std::runtime_error
// when the hash library reports an error.
Digest sha256(std::initializer_list<ByteRange> ranges);

} // namespace qorv::qxbv3

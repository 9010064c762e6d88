/*
 * Keeps the stored bytes in the first used_ elements of a vector; the elements behind them are
 * room that prepare() provides and commit() claims.
 */
#include "qorv/zimlet/buffer.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "qorv/zimlet/notifier.h"

namespace qorv {
namespace zimlet {

void BasicStdVectorBuffer::consume(Notifier& notifier, std::size_t n)
{
    if (n > used_) {
        notifier.error(notify::LAYER_BUFFER, notify::BUFFER_ERROR_CONSUME_PAST_STORED);
        used_ = 0;
        return;
    }
    // With 10 bytes stored and n = 4, bytes 4 to 9 move to 0 to 5.
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(n),
              bytes_.begin() + static_cast<std::ptrdiff_t>(used_), bytes_.begin());
    used_ -= n;
}

std::size_t BasicStdVectorBuffer::spaceLeft() const
{
    return static_cast<std::size_t>(std::numeric_limits<int64_t>::max()) - used_;
}

uint8_t* BasicStdVectorBuffer::prepare(Notifier&, std::size_t n)
{
    if (n > spaceLeft())
        return nullptr;
    // Growing may reallocate, which invalidates pointers obtained earlier from data() or
    // prepare().
    if (bytes_.size() < used_ + n)
        bytes_.resize(used_ + n);
    return bytes_.data() + used_;
}

void BasicStdVectorBuffer::commit(Notifier& notifier, std::size_t n)
{
    // This counts the vector's whole tail, which may exceed the last prepare() request.
    std::size_t const prepared = bytes_.size() - used_;
    if (n > prepared) {
        notifier.error(notify::LAYER_BUFFER, notify::BUFFER_ERROR_COMMIT_PAST_PREPARED);
        n = prepared;
    }
    used_ += n;
}

} // namespace zimlet
} // namespace qorv

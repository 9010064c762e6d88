// Byte stores that producers append to and consumers take from the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorv {
namespace zimlet {

class Notifier;

class Buffer
{
public:
    virtual std::size_t size() const = 0;
    virtual uint8_t const* data() const = 0;
    // Removes the first n stored bytes; more than stored empties the buffer
    // and reports buffer error 2.
    virtual void consume(Notifier& notifier, std::size_t n) = 0;
    virtual void clear() = 0;
    virtual std::size_t spaceLeft() const = 0;
    // Room for at least n bytes after the stored ones; null when there is none.
    virtual uint8_t* prepare(Notifier& notifier, std::size_t n) = 0;
    // Declares n bytes written at the pointer from prepare(); more than
    // prepared stops at the end of the space and reports buffer error 0.
    virtual void commit(Notifier& notifier, std::size_t n) = 0;

protected:
    ~Buffer() = default;
};

// A Buffer over a growable byte vector; the vector's capacity is kept across
// clear() so a buffer reused for a connection's life stops allocating.
class BasicStdVectorBuffer final : public Buffer
{
public:
    std::size_t size() const override { return used_; }
    uint8_t const* data() const override { return bytes_.data(); }
    void consume(Notifier& notifier, std::size_t n) override;
    void clear() override { used_ = 0; }
    std::size_t spaceLeft() const override;
    uint8_t* prepare(Notifier& notifier, std::size_t n) override;
    void commit(Notifier& notifier, std::size_t n) override;

private:
    std::vector<uint8_t> bytes_;
    std::size_t used_ = 0;
};

} // namespace zimlet
} // namespace qorv

// Big-endian field reader and writer of control payloads. The reader never
// reads past its range: a field that does not fit marks it exhausted and
// yields zero (or nothing), as does every later read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace qorv {

// Multi-byte integers are read most significant byte first.
struct BigEndianExtract
{
    template <typename T, typename Iterator> static T read(Iterator it)
    {
        using U = std::make_unsigned_t<T>;
        U value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i, ++it)
            value = static_cast<U>((sizeof(T) > 1 ? (value << 8) : 0) | static_cast<uint8_t>(*it));
        return static_cast<T>(value);
    }
};

// Running out of bytes is not an error; the caller checks exhausted().
struct NoopOnExhaustion
{
    static void exhausted() {}
};

template <typename Iterator, typename Extract, typename OnExhaustion> class EndianExtractor
{
public:
    EndianExtractor(Iterator begin, std::size_t size) : cursor_(begin), left_(size) {}

    template <typename T> T extract()
    {
        static_assert(std::is_integral<T>::value, "integral fields only");
        if (!take(sizeof(T)))
            return T(0);
        T value = Extract::template read<T>(cursor_);
        advance(sizeof(T));
        return value;
    }

    // Fills out[0..n); on shortage the bytes are zero and the reader is exhausted.
    void extractBytes(uint8_t* out, std::size_t n)
    {
        if (!take(n)) {
            std::memset(out, 0, n);
            return;
        }
        for (std::size_t i = 0; i < n; ++i, ++cursor_)
            out[i] = static_cast<uint8_t>(*cursor_);
        left_ -= n;
    }

    // Length of type LengthT followed by that many bytes; empty on shortage.
    template <typename LengthT> void extractLengthPrefixed(std::vector<uint8_t>& out)
    {
        out.clear();
        std::size_t const n = extract<LengthT>();
        if (exhausted_ || !take(n))
            return;
        out.resize(n);
        for (std::size_t i = 0; i < n; ++i, ++cursor_)
            out[i] = static_cast<uint8_t>(*cursor_);
        left_ -= n;
    }

    bool exhausted() const { return exhausted_; }
    std::size_t remaining() const { return exhausted_ ? 0 : left_; }

private:
    bool take(std::size_t n)
    {
        if (exhausted_ || n > left_) {
            exhausted_ = true;
            OnExhaustion::exhausted();
            return false;
        }
        return true;
    }
    void advance(std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            ++cursor_;
        left_ -= n;
    }

    Iterator cursor_;
    std::size_t left_;
    bool exhausted_ = false;
};

// Appends big-endian fields to a byte vector, counting room against a limit.
class EndianBuilder
{
    template <typename T, bool = std::is_enum<T>::value> struct Underlying
    {
        using type = T;
    };
    template <typename T> struct Underlying<T, true>
    {
        using type = std::underlying_type_t<T>;
    };

public:
    explicit EndianBuilder(std::vector<uint8_t>& out,
                           std::size_t limit = std::numeric_limits<int64_t>::max())
        : out_(out), limit_(limit)
    {}

    template <typename T> EndianBuilder& append(T value)
    {
        static_assert(std::is_integral<T>::value || std::is_enum<T>::value, "integral fields only");
        using U = std::make_unsigned_t<typename Underlying<T>::type>;
        if (!fits(sizeof(T)))
            return *this;
        U const v = static_cast<U>(value);
        for (std::size_t i = sizeof(T); i-- > 0;)
            out_.push_back(static_cast<uint8_t>(sizeof(T) > 1 ? (v >> (8 * i)) & 0xFF : v));
        return *this;
    }

    EndianBuilder& appendBytes(uint8_t const* data, std::size_t n)
    {
        if (fits(n))
            out_.insert(out_.end(), data, data + n);
        return *this;
    }

    // Length of type LengthT, then the bytes. Data longer than LengthT can
    // count is an overflow; the count and the bytes are then clipped so the
    // payload stays self-consistent.
    template <typename LengthT>
    EndianBuilder& appendLengthPrefixed(std::vector<uint8_t> const& data)
    {
        std::size_t const n =
            std::min<std::size_t>(data.size(), std::numeric_limits<LengthT>::max());
        append(static_cast<LengthT>(n));
        appendBytes(data.data(), n);
        if (n < data.size())
            overflowed_ = true;
        return *this;
    }

    bool hasOverflowed() const { return overflowed_; }

private:
    bool fits(std::size_t n)
    {
        if (overflowed_ || n > limit_ || out_.size() > limit_ - n) {
            overflowed_ = true;
            return false;
        }
        return true;
    }

    std::vector<uint8_t>& out_;
    std::size_t limit_;
    bool overflowed_ = false;
};

} // namespace qorv

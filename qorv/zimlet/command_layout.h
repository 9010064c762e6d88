// The wire layout of a control command, declared once as a list of fields:
// name, member and the modes that carry it, in wire order. Parsing and
// serialising follow from that list; the names serve diagnostics and tests.
// A field's width and form come from its member's type: integers at their
// own width, bool as one byte (any non-zero value is true), a byte array raw,
// LpdVector<L> as an L-wide count and the bytes. Every multi-byte value is
// big-endian, as is the whole control payload (Extractor, Builder).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "qorv/zimlet/control.h"

namespace qorv {
namespace zimlet {
namespace control {

// The modes a field is carried in. ERR carries the fields of its error mode.
enum Modes : uint8_t
{
    IN_GET = 1 << 0,
    IN_SET = 1 << 1,
    IN_INF = 1 << 2,
};

// A mode byte from the wire may hold any value; only GET, SET and INF carry fields.
constexpr bool carried_in(uint8_t modes, Mode mode)
{
    unsigned const m = static_cast<unsigned>(mode);
    return m <= static_cast<unsigned>(Mode::INF) && ((modes >> m) & 1u) != 0;
}

template <class Command, class T> struct Field
{
    char const* name;
    T Command::*member;
    uint8_t modes;
};

template <class Command, class T>
constexpr Field<Command, T> field(char const* name, T Command::*member, uint8_t modes)
{
    return {name, member, modes};
}

// ---- one field's wire form, chosen by the member type ----

template <class T> void read_value(Extractor& in, T& value)
{
    static_assert(std::is_integral<T>::value, "integer fields only");
    value = in.extract<T>();
}
inline void read_value(Extractor& in, bool& value)
{
    value = in.extract<uint8_t>() != 0;
}
template <std::size_t N> void read_value(Extractor& in, std::array<uint8_t, N>& value)
{
    in.extractBytes(value.data(), N);
}
template <class L> void read_value(Extractor& in, LpdVector<L>& value)
{
    value.parse(in);
}

template <class T> void write_value(Builder& out, T value)
{
    static_assert(std::is_integral<T>::value, "integer fields only");
    out.append(value);
}
inline void write_value(Builder& out, bool value)
{
    out.append(static_cast<uint8_t>(value ? 1 : 0));
}
template <std::size_t N> void write_value(Builder& out, std::array<uint8_t, N> const& value)
{
    out.appendBytes(value.data(), N);
}
template <class L> void write_value(Builder& out, LpdVector<L> const& value)
{
    value.serialise(out);
}

// ---- the whole command ----

// Reads the fields the mode carries, in declaration order.
template <class Command> void parse_fields(Command& command, Mode mode, Extractor& in)
{
    auto read = [&](auto const& f) {
        if (carried_in(f.modes, mode))
            read_value(in, command.*f.member);
    };
    std::apply([&](auto const&... f) { (read(f), ...); }, Command::fields());
}

template <class Command> void serialise_fields(Command const& command, Mode mode, Builder& out)
{
    auto write = [&](auto const& f) {
        if (carried_in(f.modes, mode))
            write_value(out, command.*f.member);
    };
    std::apply([&](auto const&... f) { (write(f), ...); }, Command::fields());
}

// Base of every catalogue command: group GENERIC, a fixed id, and the parser
// and serialiser of the fields Self declares in fields().
template <uint16_t Id, class Self> struct DeclaredCommand : GenericCommand<Id>
{
    explicit DeclaredCommand(Mode m) : GenericCommand<Id>(m) {}

    void parse(Mode m, Extractor& in) { parse_fields(static_cast<Self&>(*this), m, in); }
    void serialise(Mode m, Builder& out) const
    {
        serialise_fields(static_cast<Self const&>(*this), m, out);
    }
};

} // namespace control
} // namespace zimlet
} // namespace qorv

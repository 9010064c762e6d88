/*
 * Gives the header records their less trivial parts: text conversion, access at arbitrary offsets,
 * the CRC in front of a field, and fresh headers that begin with their magic. Everything works on
 * the one raw byte image, so no field needs a separate encoding step before writing.
 */
#include "qorv/qxbv3/headers.h"

#include "qorv/qxbv3/crc32.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qorv::qxbv3 {

namespace {

BuildDescription description_from_string(const std::string& text)
{
    BuildDescription description{};
    if (text.size() > description.size())
        throw std::length_error("String longer than build description.");
    std::copy(text.begin(), text.end(), description.begin());
    return description;
}

} // namespace

BlockId block_id_from_string(const std::string& text)
{
    BlockId id{};
    // An id longer than 8 characters is cut without an error, unlike a build description, which
    // throws.
    std::copy_n(text.begin(), std::min(text.size(), id.size()), id.begin());
    return id;
}

template <class Layout> void RawRecord<Layout>::setBuildDescription(const std::string& description)
{
    setBuildDescription(description_from_string(description));
}

template <class Layout> uint32_t RawRecord<Layout>::fromRawData(size_t offset) const
{
    // The first test keeps SIZE - offset from wrapping. With the 88-byte block header, offset 84
    // passes and 85 throws.
    if (offset > SIZE || SIZE - offset < 4)
        throw std::out_of_range("Offset out of range.");
    return read_number(raw_.data(), layout_fields::le32("raw", uint32_t(offset)));
}

template <class Layout> void RawRecord<Layout>::toRawData(size_t offset, uint32_t value)
{
    if (offset > SIZE || SIZE - offset < 4)
        throw std::out_of_range("Offset out of range.");
    write_number(raw_.data(), layout_fields::le32("raw", uint32_t(offset)), value);
}

template <class Layout> uint32_t RawRecord<Layout>::crcBefore(const RecordField& field) const
{
    // The field's offset doubles as the byte count: 188 for the main header, which leaves out the
    // crypto hash behind it, and 84 for a block header.
    return CRYcrc32_CalcCrc32(raw_.data(), field.offset, 0);
}

template class RawRecord<MainHeaderLayout>;
template class RawRecord<BlockHeaderLayout>;

MainHeader::MainHeader()
{
    // The width of 4 leaves out the literal's terminating NUL.
    std::memcpy(raw_.data() + Layout::MAGIC.offset, "QXBF", Layout::MAGIC.width);
    set(Layout::VERSION_NUMBER, VERSION);
}

BlockHeader::BlockHeader()
{
    std::memcpy(raw_.data() + Layout::MAGIC.offset, "QXBB", Layout::MAGIC.width);
}

} // namespace qorv::qxbv3

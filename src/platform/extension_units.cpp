/*
 * Lays GUIDs and topology answers out as bytes by shifting each number out from its lowest byte,
 * so the result does not depend on the machine's own byte order.
 */
#include "platform/extension_units.h"

#include <algorithm>

namespace rerovo_vuz::platform {
namespace {

template <class Number, class Output>
Output writeLittleEndian(Number number, Output output)
{
    for (std::size_t index = 0; index < sizeof number; ++index)
        *output++ = static_cast<std::uint8_t>(number >> (8 * index));
    return output;
}

} // namespace

std::array<std::uint8_t, 16> guidBytes(const Guid& guid)
{
    std::array<std::uint8_t, 16> bytes{};
    auto output = writeLittleEndian(guid.data1, bytes.begin());
    output = writeLittleEndian(guid.data2, output);
    output = writeLittleEndian(guid.data3, output);
    // Already single bytes, so they keep their order.
    std::ranges::copy(guid.data4, output);
    return bytes;
}

Bytes encodeTopology(std::span<const Guid> nodeTypes)
{
    const auto count = static_cast<std::uint32_t>(nodeTypes.size());
    Bytes bytes;
    // The size includes the eight bytes of the two numbers themselves: two nodes give 8 + 16 * 2 =
    // 40.
    writeLittleEndian(8 + 16 * count, std::back_inserter(bytes));
    writeLittleEndian(count, std::back_inserter(bytes));
    for (const Guid& type : nodeTypes)
        std::ranges::copy(guidBytes(type), std::back_inserter(bytes));
    return bytes;
}

} // namespace rerovo_vuz::platform

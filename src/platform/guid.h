/*
 * Keeps a GUID as numbers and bytes in the order in which its text shows them, compared field by
 * field.
 */
#pragma once

#include <rerovo_vuz/base/text.h>

#include <array>
#include <cstdint>
#include <string>

namespace rerovo_vuz::platform {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    bool operator==(const Guid&) const = default;
};

/// Upper-case hexadecimal groups in braces.
inline std::string guidToString(const Guid& guid)
{
    const auto& tail = guid.data4;
    // The first two tail bytes form a group of their own: kDeviceSpecificNode gives
    // {941C7AC0-C559-11D0-8A2B-00A0C9255AC1}.
    return formatText("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1, guid.data2, guid.data3, tail[0],
                      tail[1], tail[2], tail[3], tail[4], tail[5], tail[6], tail[7]);
}

} // namespace rerovo_vuz::platform

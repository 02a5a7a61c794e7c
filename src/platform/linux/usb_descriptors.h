#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace rerovo_vuz::platform {

struct UsbExtensionUnit {
    std::uint8_t id = 0;
    std::array<std::uint8_t, 16> guid{};

    bool operator==(const UsbExtensionUnit&) const = default;
};

/// The extension units of one video control interface. The descriptors are the device's own words, so any bytes
/// will do: reading ends where they stop making sense.
std::vector<UsbExtensionUnit> findExtensionUnits(std::span<const std::uint8_t> descriptors, int interfaceNumber);

} // namespace rerovo_vuz::platform

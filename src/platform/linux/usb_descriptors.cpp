#include "platform/linux/usb_descriptors.h"

#include <algorithm>
#include <linux/usb/ch9.h>
#include <linux/usb/video.h>

namespace rerovo_vuz::platform {
namespace {

constexpr std::size_t kUnitGuidOffset = 4;
constexpr std::size_t kShortestUnitDescriptor = kUnitGuidOffset + 16;

} // namespace

std::vector<UsbExtensionUnit> findExtensionUnits(std::span<const std::uint8_t> descriptors, int interfaceNumber)
{
    std::vector<UsbExtensionUnit> units;
    bool inOurInterface = false;
    // Each begins with its length and its type.
    while (descriptors.size() >= 2 && descriptors[0] >= 2 && descriptors[0] <= descriptors.size()) {
        const auto descriptor = descriptors.first(descriptors[0]);
        descriptors = descriptors.subspan(descriptor.size());

        if (descriptor[1] == USB_DT_INTERFACE && descriptor.size() >= USB_DT_INTERFACE_SIZE) {
            // The subtype of an extension unit means something else in a streaming or an audio interface.
            inOurInterface = descriptor[2] == interfaceNumber && descriptor[5] == USB_CLASS_VIDEO
                          && descriptor[6] == UVC_SC_VIDEOCONTROL;
        } else if (inOurInterface && descriptor[1] == USB_DT_CS_INTERFACE
                   && descriptor.size() >= kShortestUnitDescriptor && descriptor[2] == UVC_VC_EXTENSION_UNIT) {
            UsbExtensionUnit& unit = units.emplace_back(descriptor[3]);
            std::ranges::copy(descriptor.subspan(kUnitGuidOffset, unit.guid.size()), unit.guid.begin());
        }
    }
    return units;
}

} // namespace rerovo_vuz::platform

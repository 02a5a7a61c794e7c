/*
 * Builds USB descriptors by hand and checks which extension units are found for a given interface,
 * also when the bytes are cut short or all zero.
 */
#include "platform/extension_units.h"
#include "platform/linux/usb_descriptors.h"

#include <gmock/gmock.h>

namespace rerovo_vuz::platform {
namespace {

TEST(UsbDescriptors, FindsTheUnitsOfOneControlInterfaceInAnyBytes)
{
    const auto guid = guidBytes({0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}});
    EXPECT_THAT(guid, testing::ElementsAre(4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16));

    Bytes descriptors;
    const auto addInterfaceWithUnit = [&](std::uint8_t number, std::uint8_t subclass, std::uint8_t unitId) {
        // Nine bytes of interface, then a unit of 21: four here, 16 of the GUID and a closing
        // zero.
        descriptors.insert(descriptors.end(), {9, 0x04, number, 0, 0, 0x0E, subclass, 0, 0, 21, 0x24, 0x06, unitId});
        descriptors.insert(descriptors.end(), guid.begin(), guid.end());
        descriptors.push_back(0);
    };
    addInterfaceWithUnit(0, 1, 3);
    addInterfaceWithUnit(1, 2, 4); // A streaming interface, where subtype 6 is the MJPEG format.
    addInterfaceWithUnit(2, 1, 5);

    EXPECT_THAT(findExtensionUnits(descriptors, 2), testing::ElementsAre(UsbExtensionUnit{5, guid}));
    EXPECT_THAT(findExtensionUnits(descriptors, 1), testing::IsEmpty());

    // The first cut already breaks the last unit, so nothing may be found from then on. Shrinking
    // leaves no spare capacity in which a read past the end could go unnoticed.
    for (; !descriptors.empty(); descriptors.shrink_to_fit()) {
        descriptors.pop_back();
        EXPECT_THAT(findExtensionUnits(descriptors, 2), testing::IsEmpty());
    }
    // A length of zero must not keep the walk in place for ever.
    EXPECT_THAT(findExtensionUnits(Bytes(64, 0), 0), testing::IsEmpty());
}

} // namespace
} // namespace rerovo_vuz::platform

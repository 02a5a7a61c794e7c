#include "platform/h264_start_codes.h"

#include <cstring>

namespace rerovo_vuz::platform {

H264StartCode findStartCode(H264Bytes data, std::size_t from)
{
    // A code begins with a zero, which is rare in coded data: the library's search for it runs through a picture at
    // several times the speed of a loop over its bytes.
    for (std::size_t at = from; at + 3 <= data.size(); ++at) {
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(&data[at], 0, data.size() - 2 - at));
        if (!zero)
            break;
        at = static_cast<std::size_t>(zero - data.data());
        if (data[at + 1] != 0)
            continue;
        if (data[at + 2] == 1)
            return {at, 3};
        if (data[at + 2] == 0 && at + 4 <= data.size() && data[at + 3] == 1)
            return {at, 4};
    }
    return {data.size(), 0};
}

} // namespace rerovo_vuz::platform

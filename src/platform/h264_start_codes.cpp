#include "platform/h264_start_codes.h"

namespace rerovo_vuz::platform {

H264StartCode findStartCode(H264Bytes data, std::size_t from)
{
    // A code ends in two zeros and a one. A byte above one rules out a code at each of the three places where it would
    // be one of those, so the search steps three bytes at a time: over coded data, where zeros are rare, and as fast
    // over a payload of escaped zeros, which a search for each zero went through at 4 ns a byte.
    for (std::size_t at = from; at + 3 <= data.size();) {
        const std::uint8_t third = data[at + 2];
        if (third == 0) {
            ++at;
            continue;
        }
        if (third == 1 && data[at] == 0 && data[at + 1] == 0) {
            // Four bytes when a third zero comes before.
            return at > from && data[at - 1] == 0 ? H264StartCode{at - 1, 4} : H264StartCode{at, 3};
        }
        at += 3;
    }
    return {data.size(), 0};
}

} // namespace rerovo_vuz::platform

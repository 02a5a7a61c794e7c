#include "platform/h264_start_codes.h"

namespace rerovo_vuz::platform {

H264StartCode findStartCode(H264Bytes data, std::size_t from)
{
    for (std::size_t at = from; at + 3 <= data.size(); ++at) {
        if (data[at] != 0 || data[at + 1] != 0)
            continue;
        if (data[at + 2] == 1)
            return {at, 3};
        if (data[at + 2] == 0 && at + 4 <= data.size() && data[at + 3] == 1)
            return {at, 4};
    }
    return {data.size(), 0};
}

} // namespace rerovo_vuz::platform

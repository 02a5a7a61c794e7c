/*
 * Declares the audio type conversions and offers helpers that move between typed samples and raw
 * bytes.
 */
#pragma once

#include "platform/pcm.h"
#include "platform/windows/media_foundation.h"

#include <algorithm>

namespace rerovo_vuz::platform {

HRESULT createPcmType(const PcmFormat& format, ComPtr<IMFMediaType>& type);
/// What the type does not state stays zero.
PcmFormat describePcmType(IMFMediaType& type);

// A view, not a copy: it is valid only while the values stay in place.
template <class Value>
std::span<const std::uint8_t> bytesOf(std::span<const Value> values)
{
    return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}

/// Appends the whole values in `bytes`.
template <class Value>
void appendValues(std::span<const std::uint8_t> bytes, std::vector<Value>& values)
{
    // Rounds down, so 7 bytes make three 16-bit values and the last byte is dropped.
    const std::size_t count = bytes.size() / sizeof(Value);
    // May reallocate, so `bytes` must not point into `values`.
    values.resize(values.size() + count);
    std::copy_n(bytes.begin(), count * sizeof(Value),
                reinterpret_cast<std::uint8_t*>(std::span(values).last(count).data()));
}

} // namespace rerovo_vuz::platform

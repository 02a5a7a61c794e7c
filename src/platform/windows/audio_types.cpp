/*
 * Translates between PcmFormat and Media Foundation's audio types, one function for each
 * direction.
 */
#include "platform/windows/audio_types.h"

namespace rerovo_vuz::platform {

HRESULT createPcmType(const PcmFormat& format, ComPtr<IMFMediaType>& type)
{
    const bool isFloat = format.encoding == SampleEncoding::Float;
    // The byte rate is derived, not taken from the format: a block of 4 bytes at 48,000 Hz gives
    // 192,000 bytes per second.
    return createMediaType({{MF_MT_MAJOR_TYPE, MFMediaType_Audio},
                            {MF_MT_SUBTYPE, isFloat ? MFAudioFormat_Float : MFAudioFormat_PCM},
                            {MF_MT_AUDIO_NUM_CHANNELS, format.channels},
                            {MF_MT_AUDIO_SAMPLES_PER_SECOND, format.sampleRate},
                            {MF_MT_AUDIO_BITS_PER_SAMPLE, format.bitsPerSample},
                            {MF_MT_AUDIO_BLOCK_ALIGNMENT, format.blockAlign},
                            {MF_MT_AUDIO_AVG_BYTES_PER_SECOND, format.blockAlign * format.sampleRate}},
                           type);
}

PcmFormat describePcmType(IMFMediaType& type)
{
    PcmFormat format;
    // Zeroed so that a type without a subtype matches neither branch; the encoding then keeps
    // PcmFormat's default, as it does for a subtype other than these two.
    GUID encoding{};
    type.GetGUID(MF_MT_SUBTYPE, &encoding);
    if (encoding == MFAudioFormat_PCM)
        format.encoding = SampleEncoding::Integer;
    else if (encoding == MFAudioFormat_Float)
        format.encoding = SampleEncoding::Float;
    // The results are ignored on purpose: a missing attribute leaves its field as initialized.
    type.GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &format.sampleRate);
    type.GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &format.channels);
    type.GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &format.bitsPerSample);
    type.GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &format.blockAlign);
    return format;
}

} // namespace rerovo_vuz::platform

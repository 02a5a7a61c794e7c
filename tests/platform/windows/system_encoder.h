#pragma once

#include "platform/windows/media_foundation.h"

#include <functional>

// The system's H.264 encoder, with a test standing between it and the adapter.

namespace rerovo_vuz::test {

using platform::ComPtr;

/// Passes every call on, for subclasses to change a few.
class SystemEncoder : public platform::ComObject<IMFTransform> {
public:
    explicit SystemEncoder(ComPtr<IMFTransform> real)
        : m_real(std::move(real))
    {
    }

    // clang-format off
    STDMETHODIMP GetStreamLimits(DWORD* a, DWORD* b, DWORD* c, DWORD* d) override { return m_real->GetStreamLimits(a, b, c, d); }
    STDMETHODIMP GetStreamCount(DWORD* a, DWORD* b) override { return m_real->GetStreamCount(a, b); }
    STDMETHODIMP GetStreamIDs(DWORD a, DWORD* b, DWORD c, DWORD* d) override { return m_real->GetStreamIDs(a, b, c, d); }
    STDMETHODIMP GetInputStreamInfo(DWORD a, MFT_INPUT_STREAM_INFO* b) override { return m_real->GetInputStreamInfo(a, b); }
    STDMETHODIMP GetOutputStreamInfo(DWORD a, MFT_OUTPUT_STREAM_INFO* b) override { return m_real->GetOutputStreamInfo(a, b); }
    STDMETHODIMP GetAttributes(IMFAttributes** a) override { return m_real->GetAttributes(a); }
    STDMETHODIMP GetInputStreamAttributes(DWORD a, IMFAttributes** b) override { return m_real->GetInputStreamAttributes(a, b); }
    STDMETHODIMP GetOutputStreamAttributes(DWORD a, IMFAttributes** b) override { return m_real->GetOutputStreamAttributes(a, b); }
    STDMETHODIMP DeleteInputStream(DWORD a) override { return m_real->DeleteInputStream(a); }
    STDMETHODIMP AddInputStreams(DWORD a, DWORD* b) override { return m_real->AddInputStreams(a, b); }
    STDMETHODIMP GetInputAvailableType(DWORD a, DWORD b, IMFMediaType** c) override { return m_real->GetInputAvailableType(a, b, c); }
    STDMETHODIMP GetOutputAvailableType(DWORD a, DWORD b, IMFMediaType** c) override { return m_real->GetOutputAvailableType(a, b, c); }
    STDMETHODIMP SetInputType(DWORD a, IMFMediaType* b, DWORD c) override { return m_real->SetInputType(a, b, c); }
    STDMETHODIMP SetOutputType(DWORD a, IMFMediaType* b, DWORD c) override { return m_real->SetOutputType(a, b, c); }
    STDMETHODIMP GetInputCurrentType(DWORD a, IMFMediaType** b) override { return m_real->GetInputCurrentType(a, b); }
    STDMETHODIMP GetOutputCurrentType(DWORD a, IMFMediaType** b) override { return m_real->GetOutputCurrentType(a, b); }
    STDMETHODIMP GetInputStatus(DWORD a, DWORD* b) override { return m_real->GetInputStatus(a, b); }
    STDMETHODIMP GetOutputStatus(DWORD* a) override { return m_real->GetOutputStatus(a); }
    STDMETHODIMP SetOutputBounds(LONGLONG a, LONGLONG b) override { return m_real->SetOutputBounds(a, b); }
    STDMETHODIMP ProcessEvent(DWORD a, IMFMediaEvent* b) override { return m_real->ProcessEvent(a, b); }
    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE a, ULONG_PTR b) override { return m_real->ProcessMessage(a, b); }
    STDMETHODIMP ProcessInput(DWORD a, IMFSample* b, DWORD c) override { return m_real->ProcessInput(a, b, c); }
    STDMETHODIMP ProcessOutput(DWORD a, DWORD b, MFT_OUTPUT_DATA_BUFFER* c, DWORD* d) override { return m_real->ProcessOutput(a, b, c, d); }
    // clang-format on

private:
    const ComPtr<IMFTransform> m_real;
};

/// For as long as it lives, whoever in the multi-threaded apartment makes the system's encoder gets `wrap(encoder)`.
/// Of several, the newest holds.
class EncoderInterception {
public:
    using Wrap = std::function<ComPtr<IMFTransform>(ComPtr<IMFTransform>)>;

    explicit EncoderInterception(Wrap wrap);
    EncoderInterception(const EncoderInterception&) = delete;
    EncoderInterception& operator=(const EncoderInterception&) = delete;
    ~EncoderInterception();

private:
    const Wrap m_wrap;
    const Wrap* const m_outerWrap;
    DWORD m_registration = 0;
};

} // namespace rerovo_vuz::test

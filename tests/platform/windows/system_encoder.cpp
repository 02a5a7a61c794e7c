#include "platform/windows/system_encoder.h"

#include "platform/port_test.h"

#include <strmif.h>
#include <wmcodecdsp.h>

namespace rerovo_vuz::test {
namespace {

using platform::ComObject;
using platform::makeComObject;

const EncoderInterception::Wrap* innermostWrap = nullptr;

class WrappingFactory final : public ComObject<IClassFactory> {
public:
    WrappingFactory()
    {
        EXPECT_EQ(CoGetClassObject(CLSID_MSH264EncoderMFT, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&m_real)), S_OK);
    }

    STDMETHODIMP CreateInstance(IUnknown*, REFIID id, void** object) override
    {
        ComPtr<IMFTransform> real;
        const HRESULT hr = m_real->CreateInstance(nullptr, IID_PPV_ARGS(&real));
        return FAILED(hr) ? hr : (*innermostWrap)(std::move(real))->QueryInterface(id, object);
    }

    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    ComPtr<IClassFactory> m_real;
};

/// Wine's encoder refuses every codec setting, for which the adapter rightly turns it down. This takes the settings
/// in its place, so that the tests of the port reach the encoder behind them.
class TolerantEncoder final : public SystemEncoder, public ICodecAPI {
public:
    using SystemEncoder::SystemEncoder;

    STDMETHODIMP QueryInterface(REFIID id, void** object) override
    {
        if (id != IID_ICodecAPI)
            return SystemEncoder::QueryInterface(id, object);
        *object = static_cast<ICodecAPI*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return SystemEncoder::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return SystemEncoder::Release(); }

    STDMETHODIMP SetValue(const GUID*, VARIANT*) override { return S_OK; }

    STDMETHODIMP IsSupported(const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP IsModifiable(const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP SetAllDefaults() override { return E_NOTIMPL; }
    STDMETHODIMP SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetAllSettings(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP SetAllSettings(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }
};

class WineEncoderAid final : public testing::Environment {
public:
    void SetUp() override
    {
        if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
            return;
        // The runtime keeps the apartment, and so the interception, alive between the tests.
        ASSERT_FALSE(platform::videoCapture()->acquireRuntime(m_runtime).failed());
        m_interception.emplace([](ComPtr<IMFTransform> real) {
            return ComPtr<IMFTransform>(makeComObject<TolerantEncoder>(std::move(real)).Get());
        });
    }

    void TearDown() override
    {
        m_interception.reset();
        m_runtime.reset();
    }

private:
    std::unique_ptr<platform::CaptureRuntime> m_runtime;
    std::optional<EncoderInterception> m_interception;
};

[[maybe_unused]] const testing::Environment* const kWineEncoderAid =
    testing::AddGlobalTestEnvironment(new WineEncoderAid);

} // namespace

EncoderInterception::EncoderInterception(Wrap wrap)
    : m_wrap(std::move(wrap))
    , m_outerWrap(std::exchange(innermostWrap, &m_wrap))
{
    if (m_outerWrap)
        return;
    EXPECT_EQ(CoRegisterClassObject(CLSID_MSH264EncoderMFT, makeComObject<WrappingFactory>().Get(),
                                    CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_registration),
              S_OK);
}

EncoderInterception::~EncoderInterception()
{
    innermostWrap = m_outerWrap;
    if (!m_outerWrap)
        CoRevokeClassObject(m_registration);
}

} // namespace rerovo_vuz::test

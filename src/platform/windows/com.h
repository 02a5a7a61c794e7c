#pragma once

#include "platform/windows/win32.h"

#include <objbase.h>
#include <wrl/client.h>

#include <atomic>

namespace rerovo_vuz::platform {

using Microsoft::WRL::ComPtr;

/// Owns memory that a COM call has allocated.
template <class T>
using TaskMemory = std::unique_ptr<T, ReleaseWith<CoTaskMemFree>>;

template <class Interface>
HRESULT createInstance(const CLSID& id, ComPtr<Interface>& object, DWORD context = CLSCTX_INPROC_SERVER)
{
    return CoCreateInstance(id, nullptr, context, IID_PPV_ARGS(object.ReleaseAndGetAddressOf()));
}

/// The IUnknown of an object of ours. Make one with makeComObject().
template <class Interface>
class ComObject : public Interface {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID id, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (id != __uuidof(IUnknown) && id != __uuidof(Interface))
            return E_NOINTERFACE;
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }

    STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }

    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;

private:
    std::atomic<ULONG> m_references = 0;
};

template <class Object, class... Arguments>
ComPtr<Object> makeComObject(Arguments&&... arguments)
{
    return ComPtr<Object>(new Object(std::forward<Arguments>(arguments)...));
}

/// Lets a COM object travel through portable code as the `native` member of a port's value.
template <class Interface>
std::shared_ptr<void> shareNative(ComPtr<Interface> object)
{
    if (!object)
        return nullptr;
    return std::shared_ptr<Interface>(object.Detach(), [](Interface* shared) { shared->Release(); });
}

/// Undoes shareNative() of the same interface.
template <class Interface>
Interface* borrowNative(const std::shared_ptr<void>& native)
{
    return static_cast<Interface*>(native.get());
}

} // namespace rerovo_vuz::platform

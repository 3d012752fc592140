// The DXGI device manager: shares one Direct3D 11 device between the components of a
// pipeline. Components open handles; a handle opened before the last ResetDevice is stale
// (MF_E_DXGI_NEW_VIDEO_DEVICE) and its owner opens a new one. LockDevice gives one handle
// at a time exclusive use of the device.
#include "com/com_ref.h"
#include "media/object.h"

#include <mfapi.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace Standin::Media
{
    namespace
    {
        class DxgiDeviceManager final : public ObjectT<DxgiDeviceManager, IMFDXGIDeviceManager>
        {
        public:
            explicit DxgiDeviceManager(UINT ResetToken) : m_ResetToken(ResetToken) {}

            void* FindInterface(REFIID Iid) { return QueryFor<IMFDXGIDeviceManager>(this, Iid); }

            HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE hDevice) override
            {
                std::lock_guard Lock(m_Mutex);
                auto Found = m_Handles.find(hDevice);
                if (Found == m_Handles.end())
                    return E_HANDLE;
                if (m_LockOwner == hDevice)
                    Unlock();
                m_Handles.erase(Found);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetVideoService(HANDLE hDevice, REFIID riid, void** ppService) override
            {
                if (!ppService)
                    return E_POINTER;
                *ppService = nullptr;
                std::lock_guard Lock(m_Mutex);
                HRESULT hr = Check(hDevice);
                return SUCCEEDED(hr) ? m_Device->QueryInterface(riid, ppService) : hr;
            }

            HRESULT STDMETHODCALLTYPE LockDevice(HANDLE hDevice, REFIID riid, void** ppUnkDevice, BOOL fBlock) override
            {
                if (!ppUnkDevice)
                    return E_POINTER;
                *ppUnkDevice = nullptr;
                std::unique_lock Lock(m_Mutex);
                HRESULT hr = Check(hDevice);
                if (FAILED(hr))
                    return hr;
                if (m_LockOwner && m_LockOwner != hDevice)
                {
                    if (!fBlock)
                        return MF_E_DXGI_VIDEO_DEVICE_LOCKED;
                    m_Unlocked.wait(Lock, [&] { return !m_LockOwner || FAILED(Check(hDevice)); });
                    hr = Check(hDevice); // the device may have been replaced, or the handle closed
                    if (FAILED(hr))
                        return hr;
                }
                hr = m_Device->QueryInterface(riid, ppUnkDevice);
                if (FAILED(hr))
                    return hr;
                m_LockOwner = hDevice;
                ++m_LockDepth;
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* phDevice) override
            {
                if (!phDevice)
                    return E_POINTER;
                *phDevice = nullptr;
                std::lock_guard Lock(m_Mutex);
                if (!m_Device)
                    return MF_E_DXGI_DEVICE_NOT_INITIALIZED;
                // Handles are the manager's own numbers, never null.
                HANDLE Handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(++m_LastHandle) << 2);
                m_Handles[Handle] = m_DeviceGeneration;
                *phDevice = Handle;
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* pUnkDevice, UINT resetToken) override
            {
                if (!pUnkDevice || resetToken != m_ResetToken)
                    return E_INVALIDARG;
                ComRef<IUnknown> Device;
                if (FAILED(pUnkDevice->QueryInterface(IID_ID3D11Device, Device.PutVoid())))
                    return E_INVALIDARG;
                ComRef<IUnknown> Previous;
                std::lock_guard Lock(m_Mutex);
                Previous = std::exchange(m_Device, std::move(Device));
                ++m_DeviceGeneration;
                m_LockOwner = nullptr;
                m_LockDepth = 0;
                m_Unlocked.notify_all(); // blocked lockers learn of the new device
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE TestDevice(HANDLE hDevice) override
            {
                std::lock_guard Lock(m_Mutex);
                return Check(hDevice);
            }

            HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE hDevice, BOOL fSaveState) override
            {
                std::lock_guard Lock(m_Mutex);
                if (!m_Handles.count(hDevice))
                    return E_HANDLE;
                if (m_LockOwner != hDevice)
                    return E_INVALIDARG;
                if (--m_LockDepth == 0)
                    Unlock();
                return S_OK;
            }

        private:
            // With m_Mutex held.
            HRESULT Check(HANDLE Handle) const
            {
                auto Found = m_Handles.find(Handle);
                if (Found == m_Handles.end())
                    return E_HANDLE;
                if (Found->second != m_DeviceGeneration)
                    return MF_E_DXGI_NEW_VIDEO_DEVICE;
                return S_OK;
            }

            void Unlock()
            {
                m_LockOwner = nullptr;
                m_LockDepth = 0;
                m_Unlocked.notify_all();
            }

            const UINT m_ResetToken;
            std::mutex m_Mutex;
            std::condition_variable m_Unlocked;
            ComRef<IUnknown> m_Device; // the ID3D11Device
            uint64_t m_DeviceGeneration = 0;
            std::map<HANDLE, uint64_t> m_Handles; // handle to the device generation it was opened on
            uintptr_t m_LastHandle = 0;
            HANDLE m_LockOwner = nullptr;
            unsigned m_LockDepth = 0;
        };

        // Reset tokens differ from one manager to the next, as the platform's do.
        UINT NextResetToken()
        {
            static std::atomic<UINT> Last{0x5EED0000};
            return Last.fetch_add(0x9E37) + 0x9E37;
        }
    } // namespace
} // namespace Standin::Media

STDAPI MFCreateDXGIDeviceManager(UINT* resetToken, IMFDXGIDeviceManager** ppDeviceManager)
{
    if (!resetToken || !ppDeviceManager)
        return E_POINTER;
    const UINT Token = Standin::Media::NextResetToken();
    HRESULT hr = Standin::Media::CreateObject<Standin::Media::DxgiDeviceManager>(ppDeviceManager, Token);
    if (SUCCEEDED(hr))
        *resetToken = Token;
    return hr;
}

// The value helpers: owned property values, media buffer locks, attribute copies, device
// manager handles and textures opened on another device.
#include "HalyardTest.h"

#include <Common/AttributeCopy.h>
#include <Common/DeviceManagerHandle.h>
#include <Common/MediaBufferLock.h>
#include <Common/PropVariant.h>
#include <Common/SharedTexture.h>

#include <d3d11_1.h>
#include <dxgi1_2.h>
#include <propvarutil.h>

#include <cstring>
#include <vector>

using namespace HalyardTest;

namespace
{
    // A media buffer whose Lock and Unlock answer what the test says, counting the calls.
    class ScriptedBuffer : public winrt::implements<ScriptedBuffer, IMFMediaBuffer>
    {
    public:
        HRESULT STDMETHODCALLTYPE Lock(BYTE** Buffer, DWORD* MaxLength, DWORD* CurrentLength) override
        {
            ++m_Locks;
            if (FAILED(m_LockResult))
                return m_LockResult;
            *Buffer = m_Bytes;
            *MaxLength = sizeof(m_Bytes);
            *CurrentLength = 3;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Unlock() override
        {
            ++m_Unlocks;
            return m_UnlockResult;
        }
        HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD*) override { return E_NOTIMPL; }

        HRESULT m_LockResult = S_OK;
        HRESULT m_UnlockResult = S_OK;
        int m_Locks = 0;
        int m_Unlocks = 0;
        BYTE m_Bytes[8] = {};
    };
} // namespace

TEST(PropVariantTest, StartsEmptyCopiesDeeplyAndClears)
{
    MF::PropVariantT<1> Value;
    EXPECT_TRUE(Value.IsEmpty());
    PROPVARIANT Text;
    ASSERT_EQ(InitPropVariantFromString(L"Capture", &Text), S_OK);
    Value.CopyFrom(Text);
    Text.pwszVal[0] = L'X';
    ASSERT_EQ(Value.vt, VT_LPWSTR);
    EXPECT_STREQ(Value.pwszVal, L"Capture") << "the copy owns its own text";
    PropVariantClear(&Text);
    Value.Clear();
    EXPECT_TRUE(Value.IsEmpty());
}

TEST(PropVariantTest, CopyIntoAHeldValueIsReportedAndReplacesIt)
{
    OriginationRecorder Recorder;
    MF::PropVariantT<1> Value;
    PROPVARIANT Number;
    PropVariantInit(&Number);
    Number.vt = VT_I8;
    Number.hVal.QuadPart = 50000000;
    Value.CopyFrom(Number);
    Number.hVal.QuadPart = 7;
    Value.CopyFrom(Number);
    EXPECT_EQ(Recorder.AssertionsOf("IsEmpty()").size(), 1u);
    EXPECT_EQ(Value.hVal.QuadPart, 7);
}

TEST(PropVariantTest, FailedClearRaisesItsCodeWithItsTraceLine)
{
    MF::PropVariantT<1> Value;
    Value.vt = VT_STREAMED_OBJECT; // no type a property value can be cleared of here
    TraceCapture Capture;
    const HRESULT Raised = RaisedResult([&] { Value.Clear(); });
    Value.vt = VT_EMPTY;
    EXPECT_TRUE(FAILED(Raised)) << HresultText(Raised);
    const std::vector<std::string> Messages = Capture.TakeMessagesOf("MF::PropVariantT<1>::Clear");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "Exception, " + HresultText(Raised) + ", expression PropVariantClear(this)\n");
}

TEST(MediaBufferLockTest, LocksForItsLifetimeAndUnlocksOnce)
{
    auto Buffer = winrt::make_self<ScriptedBuffer>();
    {
        MF::MediaBufferLock Lock(Buffer.get());
        EXPECT_EQ(Lock.m_Data, Buffer->m_Bytes);
        EXPECT_EQ(Lock.m_DataCapacity, 8u);
        EXPECT_EQ(Lock.m_DataSize, 3u);
        Lock.m_Data[0] = 0x5A;
        Lock.Unlock();
        Lock.Unlock();
        EXPECT_EQ(Buffer->m_Unlocks, 1) << "a second Unlock does nothing";
        EXPECT_FALSE(Lock.m_MediaBuffer);
    }
    EXPECT_EQ(Buffer->m_Unlocks, 1) << "destruction after Unlock does nothing";
    EXPECT_EQ(Buffer->m_Bytes[0], 0x5A);
    {
        MF::MediaBufferLock Lock(Buffer.get());
    }
    EXPECT_EQ(Buffer->m_Unlocks, 2) << "destruction unlocks";
    MF::MediaBufferLock Empty;
    Empty.Unlock();
}

TEST(MediaBufferLockTest, LockingASecondBufferIsReportedAndUnlocksTheFirst)
{
    auto First = winrt::make_self<ScriptedBuffer>(), Second = winrt::make_self<ScriptedBuffer>();
    OriginationRecorder Recorder;
    MF::MediaBufferLock Lock(First.get());
    Lock.Lock(Second.get());
    EXPECT_EQ(Recorder.AssertionsOf("!m_MediaBuffer").size(), 1u);
    EXPECT_EQ(First->m_Unlocks, 1) << "the first buffer is not left locked";
    EXPECT_EQ(Lock.m_Data, Second->m_Bytes);
}

TEST(MediaBufferLockTest, FailuresRaiseTheirCodesWithTheirTraceLines)
{
    auto Buffer = winrt::make_self<ScriptedBuffer>();
    Buffer->m_LockResult = MF_E_INVALIDREQUEST;
    TraceCapture Capture;
    EXPECT_HR(MF_E_INVALIDREQUEST, RaisedResult([&] { MF::MediaBufferLock Lock(Buffer.get()); }));
    std::vector<std::string> Messages = Capture.TakeMessagesOf("MF::MediaBufferLock::Lock");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "Exception, 0xC00D36B2, expression MediaBuffer->Lock(&m_Data, &m_DataCapacity, &m_DataSize)\n");
    EXPECT_EQ(Buffer->m_Unlocks, 0) << "a failed lock is not unlocked";

    Buffer->m_LockResult = S_OK;
    Buffer->m_UnlockResult = E_UNEXPECTED;
    MF::MediaBufferLock Lock(Buffer.get());
    EXPECT_HR(E_UNEXPECTED, RaisedResult([&] { Lock.Unlock(); }));
    Messages = Capture.TakeMessagesOf("MF::MediaBufferLock::Unlock");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "Exception, 0x8000FFFF, expression m_MediaBuffer->Unlock()\n");
    EXPECT_FALSE(Lock.m_MediaBuffer) << "the buffer is let go all the same";
}

class AttributeCopyTest : public MediaFoundationTest
{
};

TEST_F(AttributeCopyTest, PresentKeyIsCopiedAndMissingKeyLeavesTheOutputAlone)
{
    winrt::com_ptr<IMFAttributes> Input, Output;
    ASSERT_EQ(MFCreateAttributes(Input.put(), 2), S_OK);
    ASSERT_EQ(MFCreateAttributes(Output.put(), 2), S_OK);
    ASSERT_EQ(Input->SetUINT64(MF_MT_FRAME_RATE, 60000ull << 32 | 1000), S_OK);
    ASSERT_EQ(Output->SetUINT32(MF_MT_INTERLACE_MODE, 2), S_OK);

    EXPECT_FALSE(MF::Copy(Input.get(), Output.get(), MF_MT_FRAME_SIZE));
    UINT32 Count = 0;
    EXPECT_EQ(Output->GetCount(&Count), S_OK);
    EXPECT_EQ(Count, 1u) << "nothing was copied";

    EXPECT_TRUE(MF::Copy(Input.get(), Output.get(), MF_MT_FRAME_RATE));
    UINT64 Rate = 0;
    EXPECT_EQ(Output->GetUINT64(MF_MT_FRAME_RATE, &Rate), S_OK);
    EXPECT_EQ(Rate, 60000ull << 32 | 1000);
}

TEST_F(AttributeCopyTest, MissingStoreIsReportedAndCopiesNothing)
{
    winrt::com_ptr<IMFAttributes> Input;
    ASSERT_EQ(MFCreateAttributes(Input.put(), 1), S_OK);
    ASSERT_EQ(Input->SetUINT32(MF_MT_INTERLACE_MODE, 2), S_OK);
    OriginationRecorder Recorder;
    EXPECT_FALSE(MF::Copy(Input.get(), nullptr, MF_MT_INTERLACE_MODE));
    EXPECT_EQ(Recorder.AssertionsOf("Input && Output").size(), 1u);
}

namespace
{
    winrt::com_ptr<ID3D11Device> CreateDevice()
    {
        winrt::com_ptr<ID3D11Device> Device;
        EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, D3D11_SDK_VERSION,
                                    Device.put(), nullptr, nullptr),
                  S_OK);
        return Device;
    }

    winrt::com_ptr<ID3D11Texture2D> CreateTexture(ID3D11Device* Device, UINT MiscFlags, uint32_t Fill)
    {
        D3D11_TEXTURE2D_DESC Description{};
        Description.Width = 4;
        Description.Height = 2;
        Description.MipLevels = 1;
        Description.ArraySize = 1;
        Description.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        Description.SampleDesc.Count = 1;
        Description.Usage = D3D11_USAGE_DEFAULT;
        Description.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        Description.MiscFlags = MiscFlags;
        std::vector<uint32_t> Pixels(8, Fill);
        D3D11_SUBRESOURCE_DATA Data{Pixels.data(), 16, 0};
        winrt::com_ptr<ID3D11Texture2D> Texture;
        EXPECT_EQ(Device->CreateTexture2D(&Description, &Data, Texture.put()), S_OK);
        return Texture;
    }

    // The first pixel of a texture, read back through a staging copy on Device.
    uint32_t FirstPixel(ID3D11Device* Device, ID3D11Texture2D* Texture)
    {
        D3D11_TEXTURE2D_DESC Description{};
        Texture->GetDesc(&Description);
        Description.Usage = D3D11_USAGE_STAGING;
        Description.BindFlags = 0;
        Description.MiscFlags = 0;
        Description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        winrt::com_ptr<ID3D11Texture2D> Staging;
        EXPECT_EQ(Device->CreateTexture2D(&Description, nullptr, Staging.put()), S_OK);
        winrt::com_ptr<ID3D11DeviceContext> Context;
        Device->GetImmediateContext(Context.put());
        Context->CopyResource(Staging.get(), Texture);
        D3D11_MAPPED_SUBRESOURCE Mapped{};
        EXPECT_EQ(Context->Map(Staging.get(), 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
        const uint32_t Pixel = Mapped.pData ? *static_cast<const uint32_t*>(Mapped.pData) : 0;
        Context->Unmap(Staging.get(), 0);
        return Pixel;
    }

    // The DXGI side of a texture, passed through while the test watches which handle the
    // caller asks for.
    class WatchedResource : public winrt::implements<WatchedResource, IDXGIResource1>
    {
    public:
        explicit WatchedResource(winrt::com_ptr<IDXGIResource1> Resource) : m_Resource(std::move(Resource))
        {
        }
        HRESULT STDMETHODCALLTYPE GetParent(REFIID Iid, void** Parent) override
        {
            return m_Resource->GetParent(Iid, Parent);
        }
        HRESULT STDMETHODCALLTYPE GetDevice(REFIID Iid, void** Device) override
        {
            return m_Resource->GetDevice(Iid, Device);
        }
        HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* Handle) override
        {
            ++m_LegacyHandles;
            return m_Resource->GetSharedHandle(Handle);
        }
        HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES* Attributes, DWORD Access, LPCWSTR Name, HANDLE* Handle) override
        {
            const HRESULT Result = m_Resource->CreateSharedHandle(Attributes, Access, Name, Handle);
            m_Access = Access;
            if (SUCCEEDED(Result))
                m_KernelHandles.push_back(*Handle);
            return Result;
        }

        winrt::com_ptr<IDXGIResource1> m_Resource;
        int m_LegacyHandles = 0;
        std::vector<HANDLE> m_KernelHandles;
        DWORD m_Access = 0;
    };

    // A texture that hands out its DXGI side as a WatchedResource.
    class WatchedTexture : public winrt::implements<WatchedTexture, ID3D11Texture2D>
    {
    public:
        explicit WatchedTexture(winrt::com_ptr<ID3D11Texture2D> Texture)
            : m_Texture(std::move(Texture)), m_Resource(winrt::make_self<WatchedResource>(m_Texture.as<IDXGIResource1>()))
        {
        }
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) noexcept override
        {
            if (Object && (Iid == __uuidof(IDXGIResource) || Iid == __uuidof(IDXGIResource1)))
            {
                m_Resource.copy_to(reinterpret_cast<WatchedResource**>(Object));
                return S_OK;
            }
            return implements::QueryInterface(Iid, Object);
        }
        void STDMETHODCALLTYPE GetDevice(ID3D11Device** Device) override
        {
            m_Texture->GetDevice(Device);
        }
        void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* Description) override
        {
            m_Texture->GetDesc(Description);
        }

        winrt::com_ptr<ID3D11Texture2D> m_Texture;
        winrt::com_ptr<WatchedResource> m_Resource;
    };
} // namespace

class GraphicsHelpersTest : public MediaFoundationTest
{
protected:
    winrt::com_ptr<ID3D11Device> m_CaptureDevice = CreateDevice();
    winrt::com_ptr<ID3D11Device> m_PipelineDevice = CreateDevice();
};

TEST_F(GraphicsHelpersTest, SharedTextureOpensOnTheOtherDeviceThroughTheHandleItsFlagsAskFor)
{
    struct Case
    {
        const char* Name;
        UINT MiscFlags;
        bool KernelHandle;
    };
    const Case Cases[] = {
        {"NT handle", D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE, true},
        {"legacy shared handle", D3D11_RESOURCE_MISC_SHARED, false},
    };
    for (const Case& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        auto Texture = winrt::make_self<WatchedTexture>(CreateTexture(m_CaptureDevice.get(), Case.MiscFlags, 0xFF336699));
        winrt::com_ptr<ID3D11Texture2D> Opened = OpenSharedTexture(Texture.get(), m_PipelineDevice.get());
        ASSERT_TRUE(Opened);
        winrt::com_ptr<ID3D11Device> Owner;
        Opened->GetDevice(Owner.put());
        EXPECT_EQ(Owner.get(), m_PipelineDevice.get()) << "the texture is opened on the given device";
        EXPECT_EQ(FirstPixel(m_PipelineDevice.get(), Opened.get()), 0xFF336699u) << "the same memory";

        const WatchedResource& Resource = *Texture->m_Resource;
        EXPECT_EQ(Resource.m_LegacyHandles, Case.KernelHandle ? 0 : 1);
        ASSERT_EQ(Resource.m_KernelHandles.size(), Case.KernelHandle ? 1u : 0u);
        if (Case.KernelHandle)
        {
            EXPECT_EQ(Resource.m_Access, static_cast<DWORD>(GENERIC_ALL));
            DWORD Flags = 0;
            EXPECT_FALSE(GetHandleInformation(Resource.m_KernelHandles[0], &Flags)) << "the handle it made is closed";
        }
    }
}

TEST_F(GraphicsHelpersTest, TextureThatIsNotShareableRaisesTheDevicesError)
{
    winrt::com_ptr<ID3D11Texture2D> Texture = CreateTexture(m_CaptureDevice.get(), 0, 0);
    const HRESULT Raised = RaisedResult([&] { OpenSharedTexture(Texture.get(), m_PipelineDevice.get()); });
    EXPECT_TRUE(FAILED(Raised)) << HresultText(Raised);
}

TEST_F(GraphicsHelpersTest, DeviceManagerHandleGivesTheManagersDeviceAndClosesItsHandle)
{
    UINT Token = 0;
    winrt::com_ptr<IMFDXGIDeviceManager> Manager;
    ASSERT_EQ(MFCreateDXGIDeviceManager(&Token, Manager.put()), S_OK);
    ASSERT_EQ(Manager->ResetDevice(m_PipelineDevice.get(), Token), S_OK);

    HANDLE First = nullptr;
    {
        DeviceManagerHandle Handle;
        EXPECT_HR(E_HANDLE, RaisedResult([&] { Handle.GetDevice(); })) << "no manager yet";
        Handle.Open(Manager.get());
        ASSERT_TRUE(Handle.IsOpen());
        EXPECT_EQ(Handle.GetDevice().get(), m_PipelineDevice.get());
        First = Handle.GetHandle();
        EXPECT_HR(S_OK, Manager->TestDevice(First));

        Handle.Open(Manager.get());
        EXPECT_NE(Handle.GetHandle(), First);
        EXPECT_HR(E_HANDLE, Manager->TestDevice(First)) << "reopening closes the handle held";

        Handle.Close();
        EXPECT_FALSE(Handle.IsOpen());
        EXPECT_EQ(Handle.GetManager(), Manager.get()) << "the manager stays";
        Handle.Close();
        Handle.Open(Manager.get());
        First = Handle.GetHandle();
    }
    EXPECT_HR(E_HANDLE, Manager->TestDevice(First)) << "destruction closes the handle";
}

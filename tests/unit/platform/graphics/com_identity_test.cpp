#include "device_fixture.h"

#include <objidl.h>

#include <typeinfo>

using namespace GraphicsTest;

namespace
{
    ComRef<IUnknown> Identity(IUnknown* Object)
    {
        ComRef<IUnknown> Result;
        EXPECT_EQ(Object->QueryInterface(__uuidof(IUnknown), Result.PutVoid()), S_OK);
        return Result;
    }

    ULONG CountOf(IUnknown* Object)
    {
        Object->AddRef();
        return Object->Release();
    }

    // Every listed interface answers with the same identity and one more reference; an
    // interface the object lacks answers E_NOINTERFACE and null, and adds none.
    template <typename... Interfaces>
    void ExpectOneObject(IUnknown* Object)
    {
        ComRef<IUnknown> Expected = Identity(Object);
        auto Check = [&](REFIID Iid, const char* Name) {
            ULONG Before = CountOf(Object);
            IUnknown* Got = nullptr;
            ASSERT_EQ(Object->QueryInterface(Iid, reinterpret_cast<void**>(&Got)), S_OK) << Name;
            EXPECT_EQ(CountOf(Object), Before + 1) << Name << ": a successful query adds a reference";
            EXPECT_EQ(Identity(Got).Get(), Expected.Get()) << Name << ": the same object answers";
            Got->Release();
            EXPECT_EQ(CountOf(Object), Before) << Name;
        };
        (Check(__uuidof(Interfaces), typeid(Interfaces).name()), ...);

        ULONG Before = CountOf(Object);
        void* Missing = reinterpret_cast<void*>(1);
        EXPECT_EQ(Object->QueryInterface(__uuidof(IStream), &Missing), E_NOINTERFACE);
        EXPECT_EQ(Missing, nullptr);
        EXPECT_EQ(CountOf(Object), Before);
        EXPECT_EQ(Object->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);
    }
} // namespace

TEST_F(DeviceTest, DeviceInterfacesAreOneObject)
{
    ExpectOneObject<IUnknown, ID3D11Device, ID3D11Device1, IDXGIObject, IDXGIDevice, ID3D10Multithread>(m_Device.Get());
}

TEST_F(DeviceTest, ContextInterfacesAreOneObjectApartFromTheDevice)
{
    ExpectOneObject<IUnknown, ID3D11DeviceContext, ID3D11Multithread>(m_Context.Get());
    EXPECT_NE(Identity(m_Context.Get()).Get(), Identity(m_Device.Get()).Get());
}

TEST_F(DeviceTest, TextureInterfacesAreOneObject)
{
    ComRef<ID3D11Texture2D> Texture = PatternTexture(4, 4);
    ExpectOneObject<IUnknown, ID3D11Resource, ID3D11Texture2D, IDXGIObject, IDXGIDeviceSubObject, IDXGIResource, IDXGIResource1>(
        Texture.Get());

    ComRef<IDXGIResource> Resource;
    ASSERT_EQ(Texture->QueryInterface(__uuidof(IDXGIResource), Resource.PutVoid()), S_OK);
    ComRef<ID3D11Device> Device;
    ASSERT_EQ(Resource->GetDevice(__uuidof(ID3D11Device), Device.PutVoid()), S_OK);
    EXPECT_EQ(Device.Get(), m_Device.Get()) << "the DXGI view names the same device";
}

TEST_F(DeviceTest, AdapterAndFactoryInterfacesAreOneObjectEach)
{
    ComRef<IDXGIAdapter1> Adapter = AdapterAt(0);
    ExpectOneObject<IUnknown, IDXGIObject, IDXGIAdapter, IDXGIAdapter1, IDXGIAdapter4>(Adapter.Get());
    ComRef<IDXGIFactory2> Factory;
    ASSERT_EQ(CreateDXGIFactory2(0, __uuidof(IDXGIFactory2), Factory.PutVoid()), S_OK);
    ExpectOneObject<IUnknown, IDXGIObject, IDXGIFactory, IDXGIFactory1, IDXGIFactory2>(Factory.Get());
}

TEST_F(DeviceTest, ReferencesCountUpAndDown)
{
    ComRef<ID3D11Texture2D> Texture = PatternTexture(4, 4);
    EXPECT_EQ(Texture->AddRef(), 2u);
    EXPECT_EQ(Texture->Release(), 1u);
    ULONG DeviceCount = CountOf(m_Device.Get());
    {
        ComRef<ID3D11Texture2D> Second = PatternTexture(4, 4);
        EXPECT_EQ(CountOf(m_Device.Get()), DeviceCount + 1) << "a texture holds one reference to its device";
    }
    EXPECT_EQ(CountOf(m_Device.Get()), DeviceCount) << "and gives it back when it goes";
}

#include "device_fixture.h"

#include <vector>

using namespace GraphicsTest;

TEST_F(DeviceTest, CreationFlagsAreKept)
{
    for (UINT Flags : {0u, static_cast<UINT>(D3D11_CREATE_DEVICE_BGRA_SUPPORT),
                       static_cast<UINT>(D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_DEBUG)})
    {
        CreatedDevice Created = CreateDevice(nullptr, Flags);
        ASSERT_TRUE(Created.Device);
        EXPECT_EQ(Created.Device->GetCreationFlags(), Flags);
    }
}

struct FeatureLevelCase
{
    const char* Name;
    std::vector<D3D_FEATURE_LEVEL> Requested; // empty: no list
    bool PassList;
    UINT Count;
    HRESULT Expected;
    D3D_FEATURE_LEVEL Reached;
};

TEST_F(DeviceTest, FeatureLevelIsTheFirstRequestedOneTheDeviceReaches)
{
    const FeatureLevelCase Cases[] = {
        {"default list", {}, false, 0, S_OK, D3D_FEATURE_LEVEL_11_0},
        {"11.1 first", {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0}, true, 2, S_OK, D3D_FEATURE_LEVEL_11_1},
        {"12.0 is out of reach", {D3D_FEATURE_LEVEL_12_0, D3D_FEATURE_LEVEL_10_0}, true, 2, S_OK, D3D_FEATURE_LEVEL_10_0},
        {"only 12.1", {D3D_FEATURE_LEVEL_12_1}, true, 1, DXGI_ERROR_UNSUPPORTED, {}},
        {"empty list", {D3D_FEATURE_LEVEL_11_0}, true, 0, E_INVALIDARG, {}},
        {"unknown level", {static_cast<D3D_FEATURE_LEVEL>(0x1234), D3D_FEATURE_LEVEL_11_0}, true, 2, E_INVALIDARG, {}},
    };
    for (const FeatureLevelCase& Case : Cases)
    {
        ComRef<ID3D11Device> Device;
        D3D_FEATURE_LEVEL Reached{};
        HRESULT Result = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, Case.PassList ? Case.Requested.data() : nullptr,
                                           Case.Count, D3D11_SDK_VERSION, Device.Put(), &Reached, nullptr);
        EXPECT_EQ(Result, Case.Expected) << Case.Name;
        if (SUCCEEDED(Case.Expected))
        {
            EXPECT_EQ(Reached, Case.Reached) << Case.Name;
            ASSERT_TRUE(Device) << Case.Name;
            EXPECT_EQ(Device->GetFeatureLevel(), Case.Reached) << Case.Name;
        }
        else
            EXPECT_FALSE(Device) << Case.Name << ": a failed creation hands out no device";
    }
}

TEST_F(DeviceTest, ArgumentsAreCheckedAsTheRuntimeDoes)
{
    ComRef<IDXGIAdapter1> Adapter = AdapterAt(0);
    ComRef<ID3D11Device> Device;
    EXPECT_EQ(D3D11CreateDevice(Adapter.Get(), D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, Device.Put(), nullptr,
                                nullptr),
              E_INVALIDARG)
        << "an explicit adapter needs the unknown driver type";
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, Device.Put(), nullptr,
                                nullptr),
              E_INVALIDARG)
        << "the unknown driver type needs an adapter";
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION + 1, Device.Put(), nullptr,
                                nullptr),
              E_INVALIDARG)
        << "another SDK version";
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_SOFTWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, Device.Put(), nullptr,
                                nullptr),
              E_INVALIDARG)
        << "a software driver needs its module";

    D3D_FEATURE_LEVEL Level{};
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, nullptr, &Level, nullptr),
              S_FALSE)
        << "without device and context the call only answers the level";
    EXPECT_EQ(Level, D3D_FEATURE_LEVEL_11_0);
}

TEST_F(DeviceTest, DeviceRunsOnTheChosenAdapter)
{
    struct Case
    {
        const char* Name;
        UINT AdapterIndex;
        bool Explicit;
        D3D_DRIVER_TYPE DriverType;
    };
    const Case Cases[] = {
        {"hardware driver on the default adapter", 0, false, D3D_DRIVER_TYPE_HARDWARE},
        {"WARP on the software adapter", 1, false, D3D_DRIVER_TYPE_WARP},
        {"explicit software adapter", 1, true, D3D_DRIVER_TYPE_UNKNOWN},
    };
    for (const Case& Case : Cases)
    {
        ComRef<IDXGIAdapter1> Expected = AdapterAt(Case.AdapterIndex);
        ComRef<ID3D11Device> Device;
        ASSERT_EQ(D3D11CreateDevice(Case.Explicit ? Expected.Get() : nullptr, Case.DriverType, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    Device.Put(), nullptr, nullptr),
                  S_OK)
            << Case.Name;
        ComRef<IDXGIDevice> DxgiDevice;
        ASSERT_EQ(Device->QueryInterface(__uuidof(IDXGIDevice), DxgiDevice.PutVoid()), S_OK) << Case.Name;
        ComRef<IDXGIAdapter> Adapter;
        ASSERT_EQ(DxgiDevice->GetAdapter(Adapter.Put()), S_OK) << Case.Name;
        DXGI_ADAPTER_DESC Got{}, Want{};
        Adapter->GetDesc(&Got);
        Expected->GetDesc(&Want);
        EXPECT_EQ(Got.AdapterLuid.LowPart, Want.AdapterLuid.LowPart) << Case.Name;
        EXPECT_EQ(Got.AdapterLuid.HighPart, Want.AdapterLuid.HighPart) << Case.Name;

        ComRef<IDXGIAdapter> Parent;
        ASSERT_EQ(DxgiDevice->GetParent(__uuidof(IDXGIAdapter), Parent.PutVoid()), S_OK) << Case.Name;
        EXPECT_EQ(Parent.Get(), Adapter.Get()) << Case.Name << ": the device's parent is its adapter";
    }
}

TEST_F(DeviceTest, ImmediateContextBelongsToItsDeviceAndKeepsItAlive)
{
    ComRef<ID3D11DeviceContext> Context;
    m_Device->GetImmediateContext(Context.Put());
    EXPECT_EQ(Context.Get(), m_Context.Get()) << "one immediate context per device";
    ComRef<ID3D11Device> Owner;
    Context->GetDevice(Owner.Put());
    EXPECT_EQ(Owner.Get(), m_Device.Get());

    // Only the context is left: the device must still answer through it.
    Owner.Reset();
    m_Device.Reset();
    m_Created = {};
    ComRef<ID3D11Device> Again;
    Context->GetDevice(Again.Put());
    ASSERT_TRUE(Again);
    EXPECT_EQ(Again->GetCreationFlags(), static_cast<UINT>(D3D11_CREATE_DEVICE_BGRA_SUPPORT));
}

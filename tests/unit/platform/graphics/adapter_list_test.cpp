#include "drm_fixture.h"

#include <com/com_ref.h>
#include <dxgi1_6.h>

#include <gtest/gtest.h>

#include <string>

using Standin::ComRef;

namespace
{
    ComRef<IDXGIFactory2> MakeFactory()
    {
        ComRef<IDXGIFactory2> Factory;
        EXPECT_EQ(CreateDXGIFactory2(0, __uuidof(IDXGIFactory2), Factory.PutVoid()), S_OK);
        return Factory;
    }

    DXGI_ADAPTER_DESC3 Desc3(IDXGIAdapter1* Adapter)
    {
        ComRef<IDXGIAdapter4> Adapter4;
        EXPECT_EQ(Adapter->QueryInterface(__uuidof(IDXGIAdapter4), Adapter4.PutVoid()), S_OK);
        DXGI_ADAPTER_DESC3 Desc{};
        EXPECT_EQ(Adapter4->GetDesc3(&Desc), S_OK);
        return Desc;
    }
} // namespace

TEST(AdapterList, HardwareAdapterFromTheDrmTreeComesFirstThenTheSoftwareAdapter)
{
    GraphicsTest::DrmTree Tree;
    Tree.AddCard(GraphicsTest::kIntelCard);
    ComRef<IDXGIFactory2> Factory = MakeFactory();

    ComRef<IDXGIAdapter1> Hardware, Software, PastTheEnd;
    ASSERT_EQ(Factory->EnumAdapters1(0, Hardware.Put()), S_OK);
    ASSERT_EQ(Factory->EnumAdapters1(1, Software.Put()), S_OK);
    EXPECT_EQ(Factory->EnumAdapters1(2, PastTheEnd.Put()), DXGI_ERROR_NOT_FOUND);
    EXPECT_FALSE(PastTheEnd) << "a failed enumeration leaves the out-pointer null";

    DXGI_ADAPTER_DESC1 HardwareDesc{};
    ASSERT_EQ(Hardware->GetDesc1(&HardwareDesc), S_OK);
    EXPECT_EQ(HardwareDesc.VendorId, 0x8086u);
    EXPECT_EQ(HardwareDesc.DeviceId, 0x5917u);
    EXPECT_EQ(HardwareDesc.SubSysId, 0x225D17AAu) << "subsystem device in the high word, subsystem vendor in the low word";
    EXPECT_EQ(HardwareDesc.Revision, 0x07u);
    EXPECT_EQ(HardwareDesc.Flags, 0u);
    std::wstring Description = HardwareDesc.Description;
    EXPECT_NE(Description.find(L"Intel"), std::wstring::npos) << "description names the vendor";
    EXPECT_NE(Description.find(L"i915"), std::wstring::npos) << "description names the driver";
    EXPECT_EQ(Desc3(Hardware.Get()).Flags, DXGI_ADAPTER_FLAG3_NONE);

    DXGI_ADAPTER_DESC1 SoftwareDesc{};
    ASSERT_EQ(Software->GetDesc1(&SoftwareDesc), S_OK);
    EXPECT_EQ(SoftwareDesc.Flags, static_cast<UINT>(DXGI_ADAPTER_FLAG_SOFTWARE));
    EXPECT_EQ(Desc3(Software.Get()).Flags, DXGI_ADAPTER_FLAG3_SOFTWARE);
    EXPECT_NE(std::wstring(SoftwareDesc.Description), L"");

    EXPECT_FALSE(HardwareDesc.AdapterLuid.LowPart == SoftwareDesc.AdapterLuid.LowPart &&
                 HardwareDesc.AdapterLuid.HighPart == SoftwareDesc.AdapterLuid.HighPart)
        << "each adapter has its own LUID";
}

TEST(AdapterList, LuidsStayTheSameAcrossFactories)
{
    GraphicsTest::DrmTree Tree;
    Tree.AddCard(GraphicsTest::kIntelCard);
    LUID First[2], Second[2];
    for (LUID* Luids : {First, Second})
    {
        ComRef<IDXGIFactory2> Factory = MakeFactory();
        for (UINT Index = 0; Index < 2; ++Index)
        {
            ComRef<IDXGIAdapter1> Adapter;
            ASSERT_EQ(Factory->EnumAdapters1(Index, Adapter.Put()), S_OK);
            DXGI_ADAPTER_DESC1 Desc{};
            ASSERT_EQ(Adapter->GetDesc1(&Desc), S_OK);
            Luids[Index] = Desc.AdapterLuid;
        }
    }
    for (int Index = 0; Index < 2; ++Index)
    {
        EXPECT_EQ(First[Index].LowPart, Second[Index].LowPart) << "adapter " << Index;
        EXPECT_EQ(First[Index].HighPart, Second[Index].HighPart) << "adapter " << Index;
    }
}

TEST(AdapterList, CardsAreListedInNumericOrderAndOtherDrmEntriesAreSkipped)
{
    GraphicsTest::DrmTree Tree;
    Tree.AddCard({"card10", "0x10de", "0x2484", "0x1043", "0x87b3", "0xa1", "nvidia"});
    Tree.AddCard({"card2", "0x1002", "0x73bf", "0x1002", "0x0e3a", "0xc1", "amdgpu"});
    ComRef<IDXGIFactory2> Factory = MakeFactory();

    UINT Vendors[3] = {};
    for (UINT Index = 0; Index < 3; ++Index)
    {
        ComRef<IDXGIAdapter1> Adapter;
        ASSERT_EQ(Factory->EnumAdapters1(Index, Adapter.Put()), S_OK) << "adapter " << Index;
        DXGI_ADAPTER_DESC1 Desc{};
        Adapter->GetDesc1(&Desc);
        Vendors[Index] = Desc.VendorId;
    }
    EXPECT_EQ(Vendors[0], 0x1002u) << "card2 before card10";
    EXPECT_EQ(Vendors[1], 0x10DEu);
    EXPECT_EQ(Vendors[2], 0x1414u) << "the software adapter last";
    ComRef<IDXGIAdapter1> PastTheEnd;
    EXPECT_EQ(Factory->EnumAdapters1(3, PastTheEnd.Put()), DXGI_ERROR_NOT_FOUND);
}

TEST(AdapterList, WithoutDrmDevicesOnlyTheSoftwareAdapterIsListed)
{
    GraphicsTest::DrmTree Tree;
    ComRef<IDXGIFactory1> Factory;
    ASSERT_EQ(CreateDXGIFactory1(__uuidof(IDXGIFactory1), Factory.PutVoid()), S_OK);
    ComRef<IDXGIAdapter> Only, Missing;
    ASSERT_EQ(Factory->EnumAdapters(0, Only.Put()), S_OK);
    EXPECT_EQ(Factory->EnumAdapters(1, Missing.Put()), DXGI_ERROR_NOT_FOUND);
    ComRef<IDXGIAdapter1> Only1;
    ASSERT_EQ(Only->QueryInterface(__uuidof(IDXGIAdapter1), Only1.PutVoid()), S_OK);
    DXGI_ADAPTER_DESC1 Desc{};
    Only1->GetDesc1(&Desc);
    EXPECT_EQ(Desc.Flags, static_cast<UINT>(DXGI_ADAPTER_FLAG_SOFTWARE));
}

TEST(AdapterList, FactoryCreationChecksFlagsAndInterface)
{
    GraphicsTest::DrmTree Tree;
    void* Factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDXGIFactory2(1, __uuidof(IDXGIFactory2), &Factory), DXGI_ERROR_INVALID_CALL);
    EXPECT_EQ(Factory, nullptr);
    Factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDXGIFactory1(__uuidof(IDXGIAdapter), &Factory), E_NOINTERFACE);
    EXPECT_EQ(Factory, nullptr);
    ComRef<IDXGIFactory> Basic;
    EXPECT_EQ(CreateDXGIFactory(__uuidof(IDXGIFactory), Basic.PutVoid()), S_OK);
}

TEST(AdapterList, AdapterParentIsItsFactory)
{
    GraphicsTest::DrmTree Tree;
    ComRef<IDXGIFactory2> Factory = MakeFactory();
    ComRef<IDXGIAdapter1> Adapter;
    ASSERT_EQ(Factory->EnumAdapters1(0, Adapter.Put()), S_OK);
    ComRef<IDXGIFactory1> Parent;
    ASSERT_EQ(Adapter->GetParent(__uuidof(IDXGIFactory1), Parent.PutVoid()), S_OK);
    ComRef<IUnknown> ParentIdentity, FactoryIdentity;
    Parent->QueryInterface(__uuidof(IUnknown), ParentIdentity.PutVoid());
    Factory->QueryInterface(__uuidof(IUnknown), FactoryIdentity.PutVoid());
    EXPECT_EQ(ParentIdentity.Get(), FactoryIdentity.Get());
    EXPECT_TRUE(Factory->IsCurrent());
}

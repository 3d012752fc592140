// Direct3D and DXGI methods callers reach sit in the slots Windows gives them.
#include <d3d10.h>
#include <d3d11_4.h>
#include <dxgi1_6.h>

#include "../slot_of.h"

#include <gtest/gtest.h>

using PlatformTest::SlotCase;
using PlatformTest::SlotOf;

// A COM call goes through a fixed position in the interface's method table, so a program built
// against the Windows headers reaches whatever sits in that slot. A method added, dropped or moved
// in a declaration shifts others, and this comparison then names those listed here.
TEST(SlotLayout, Direct3DAndDxgiMethodsSitInTheirWindowsSlots)
{
    // Expected slots count from 0 and include inherited methods. IUnknown takes 0 to 2, so
    // ID3D11DeviceChild::GetDevice is 3; three more there and three of ID3D11Resource fill 4 to 9,
    // which puts ID3D11Texture2D::GetDesc at 10. A new row has to count the whole base chain in
    // the same way.
    const SlotCase Cases[] = {
        {"ID3D11DeviceChild::GetDevice", SlotOf(&ID3D11DeviceChild::GetDevice), 3},
        {"ID3D11Texture2D::GetDesc", SlotOf(&ID3D11Texture2D::GetDesc), 10},
        {"ID3D11DeviceContext::Map", SlotOf(&ID3D11DeviceContext::Map), 14},
        {"ID3D11DeviceContext::Unmap", SlotOf(&ID3D11DeviceContext::Unmap), 15},
        {"ID3D11DeviceContext::CopySubresourceRegion", SlotOf(&ID3D11DeviceContext::CopySubresourceRegion), 46},
        {"ID3D11DeviceContext::CopyResource", SlotOf(&ID3D11DeviceContext::CopyResource), 47},
        {"ID3D11DeviceContext::UpdateSubresource", SlotOf(&ID3D11DeviceContext::UpdateSubresource), 48},
        {"ID3D11DeviceContext::Flush", SlotOf(&ID3D11DeviceContext::Flush), 111},
        {"ID3D11Device::CreateTexture2D", SlotOf(&ID3D11Device::CreateTexture2D), 5},
        {"ID3D11Device::OpenSharedResource", SlotOf(&ID3D11Device::OpenSharedResource), 28},
        {"ID3D11Device::GetFeatureLevel", SlotOf(&ID3D11Device::GetFeatureLevel), 37},
        {"ID3D11Device::GetCreationFlags", SlotOf(&ID3D11Device::GetCreationFlags), 38},
        {"ID3D11Device::GetImmediateContext", SlotOf(&ID3D11Device::GetImmediateContext), 40},
        {"ID3D11Device1::OpenSharedResource1", SlotOf(&ID3D11Device1::OpenSharedResource1), 48},
        {"ID3D10Multithread::SetMultithreadProtected", SlotOf(&ID3D10Multithread::SetMultithreadProtected), 5},
        {"ID3D11Multithread::GetMultithreadProtected", SlotOf(&ID3D11Multithread::GetMultithreadProtected), 6},
        {"IDXGIObject::GetParent", SlotOf(&IDXGIObject::GetParent), 6},
        {"IDXGIDevice::GetAdapter", SlotOf(&IDXGIDevice::GetAdapter), 7},
        {"IDXGIResource::GetSharedHandle", SlotOf(&IDXGIResource::GetSharedHandle), 8},
        {"IDXGIResource1::CreateSharedHandle", SlotOf(&IDXGIResource1::CreateSharedHandle), 13},
        {"IDXGIAdapter::GetDesc", SlotOf(&IDXGIAdapter::GetDesc), 8},
        {"IDXGIAdapter1::GetDesc1", SlotOf(&IDXGIAdapter1::GetDesc1), 10},
        {"IDXGIAdapter4::GetDesc3", SlotOf(&IDXGIAdapter4::GetDesc3), 18},
        {"IDXGIFactory::EnumAdapters", SlotOf(&IDXGIFactory::EnumAdapters), 7},
        {"IDXGIFactory1::EnumAdapters1", SlotOf(&IDXGIFactory1::EnumAdapters1), 12},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports all the misplaced methods of
    // the table.
    for (const SlotCase& Case : Cases)
        EXPECT_EQ(Case.Slot, Case.Expected) << Case.Method;
}

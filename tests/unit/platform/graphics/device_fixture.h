// Devices for the Direct3D tests, on a fake machine with one hardware adapter.
#pragma once

#include "drm_fixture.h"

#include <com/com_ref.h>
#include <d3d10.h>
#include <d3d11_4.h>
#include <dxgi1_6.h>

namespace GraphicsTest
{
    using Standin::ComRef;

    struct CreatedDevice
    {
        ComRef<ID3D11Device> Device;
        ComRef<ID3D11DeviceContext> Context;
    };

    inline CreatedDevice CreateDevice(IDXGIAdapter* Adapter = nullptr, UINT Flags = D3D11_CREATE_DEVICE_BGRA_SUPPORT)
    {
        CreatedDevice Result;
        HRESULT Status = D3D11CreateDevice(Adapter, Adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr, Flags,
                                           nullptr, 0, D3D11_SDK_VERSION, Result.Device.Put(), nullptr, Result.Context.Put());
        EXPECT_EQ(Status, S_OK) << "D3D11CreateDevice";
        return Result;
    }

    inline ComRef<IDXGIAdapter1> AdapterAt(UINT Index)
    {
        ComRef<IDXGIFactory1> Factory;
        EXPECT_EQ(CreateDXGIFactory1(__uuidof(IDXGIFactory1), Factory.PutVoid()), S_OK);
        ComRef<IDXGIAdapter1> Adapter;
        EXPECT_EQ(Factory->EnumAdapters1(Index, Adapter.Put()), S_OK);
        return Adapter;
    }

    inline D3D11_TEXTURE2D_DESC TextureDesc(UINT Width, UINT Height, D3D11_USAGE Usage = D3D11_USAGE_DEFAULT, UINT BindFlags = 0,
                                            UINT CpuAccess = 0, UINT MiscFlags = 0, DXGI_FORMAT Format = DXGI_FORMAT_B8G8R8A8_UNORM)
    {
        D3D11_TEXTURE2D_DESC Desc{};
        Desc.Width = Width;
        Desc.Height = Height;
        Desc.MipLevels = 1;
        Desc.ArraySize = 1;
        Desc.Format = Format;
        Desc.SampleDesc.Count = 1;
        Desc.Usage = Usage;
        Desc.BindFlags = BindFlags;
        Desc.CPUAccessFlags = CpuAccess;
        Desc.MiscFlags = MiscFlags;
        return Desc;
    }

    inline D3D11_TEXTURE2D_DESC StagingDesc(UINT Width, UINT Height, UINT CpuAccess = D3D11_CPU_ACCESS_READ)
    {
        return TextureDesc(Width, Height, D3D11_USAGE_STAGING, 0, CpuAccess);
    }

    // A pixel value that tells where it came from.
    inline uint32_t PixelAt(UINT X, UINT Y)
    {
        return 0xFF000000u | (Y << 12) | X;
    }

    class DeviceTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Drm.AddCard(kIntelCard);
            m_Created = CreateDevice();
            m_Device = m_Created.Device;
            m_Context = m_Created.Context;
        }

        // A default texture filled with PixelAt.
        ComRef<ID3D11Texture2D> PatternTexture(UINT Width, UINT Height, UINT MiscFlags = 0, ID3D11Device* Device = nullptr)
        {
            std::vector<uint32_t> Pixels(Width * Height);
            for (UINT Y = 0; Y < Height; ++Y)
                for (UINT X = 0; X < Width; ++X)
                    Pixels[Y * Width + X] = PixelAt(X, Y);
            D3D11_SUBRESOURCE_DATA Data{Pixels.data(), Width * 4, 0};
            D3D11_TEXTURE2D_DESC Desc = TextureDesc(Width, Height, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, MiscFlags);
            ComRef<ID3D11Texture2D> Texture;
            EXPECT_EQ((Device ? Device : m_Device.Get())->CreateTexture2D(&Desc, &Data, Texture.Put()), S_OK);
            return Texture;
        }

        DrmTree m_Drm;
        CreatedDevice m_Created;
        ComRef<ID3D11Device> m_Device;
        ComRef<ID3D11DeviceContext> m_Context;
    };
} // namespace GraphicsTest

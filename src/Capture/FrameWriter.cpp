#include "Capture/FrameWriter.h"

#include "Capture/FrameScaling.h"

#include <Common/Trace.h>

#include <shlwapi.h>
#include <wil/result.h>

#include <algorithm>
#include <iterator>

winrt::com_ptr<ID3D11Texture2D> CreateStagingCopy(ID3D11Texture2D* Texture, std::optional<std::pair<int32_t, int32_t>> Size)
{
    winrt::com_ptr<ID3D11Device> Device;
    Texture->GetDevice(Device.put());
    D3D11_TEXTURE2D_DESC Source;
    Texture->GetDesc(&Source);

    // Content that outgrew its texture (before the pool is recreated) is clamped to it.
    const UINT Width = Size ? std::min(static_cast<UINT>(Size->first), Source.Width) : Source.Width;
    const UINT Height = Size ? std::min(static_cast<UINT>(Size->second), Source.Height) : Source.Height;

    D3D11_TEXTURE2D_DESC Description = {};
    Description.Width = Width;
    Description.Height = Height;
    Description.MipLevels = 1;
    Description.ArraySize = 1;
    Description.Format = Source.Format;
    Description.SampleDesc.Count = 1;
    Description.Usage = D3D11_USAGE_STAGING;
    Description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    winrt::com_ptr<ID3D11Texture2D> Staging;
    THROW_IF_FAILED(Device->CreateTexture2D(&Description, nullptr, Staging.put()));

    winrt::com_ptr<ID3D11DeviceContext> ImmediateContext;
    Device->GetImmediateContext(ImmediateContext.put());
    const D3D11_BOX Box = {0, 0, 0, Width, Height, 1};
    ImmediateContext->CopySubresourceRegion(Staging.get(), 0, 0, 0, 0, Texture, 0, &Box);
    return Staging;
}

void Application::Context::SaveFrame(ID3D11DeviceContext* ImmediateContext, ID3D11Texture2D* Texture, const std::wstring& Name)
{
    D3D11_TEXTURE2D_DESC Description;
    Texture->GetDesc(&Description);
    D3D11_MAPPED_SUBRESOURCE Mapped;
    THROW_IF_FAILED(ImmediateContext->Map(Texture, 0, D3D11_MAP_READ, 0, &Mapped));
    const auto Unmap = wil::scope_exit([&] { ImmediateContext->Unmap(Texture, 0); });

    winrt::com_ptr<IWICBitmap> Bitmap;
    THROW_IF_FAILED(m_ImagingFactory->CreateBitmapFromMemory(Description.Width, Description.Height, GUID_WICPixelFormat32bppBGRA,
                                                             Mapped.RowPitch, Mapped.DepthPitch, static_cast<BYTE*>(Mapped.pData),
                                                             Bitmap.put()));
    winrt::com_ptr<IWICBitmapSource> Source;
    THROW_IF_FAILED(Bitmap->QueryInterface(IID_PPV_ARGS(Source.put())));

    // A name that leaves no room for the extension is refused rather than cut.
    wchar_t Path[MAX_PATH];
    THROW_HR_IF(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), wcscpy_s(Path, std::size(Path), Name.c_str()) != 0);
    THROW_HR_IF(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), !PathRenameExtensionW(Path, L".png"));

    winrt::com_ptr<IStream> Stream;
    THROW_IF_FAILED(SHCreateStreamOnFileEx(Path, STGM_CREATE | STGM_SHARE_DENY_WRITE | STGM_WRITE, FILE_ATTRIBUTE_NORMAL, TRUE,
                                           nullptr, Stream.put()));
    winrt::com_ptr<IWICBitmapEncoder> Encoder;
    THROW_IF_FAILED(m_ImagingFactory->CreateEncoder(GUID_ContainerFormatPng, nullptr, Encoder.put()));
    THROW_IF_FAILED(Encoder->Initialize(Stream.get(), WICBitmapEncoderNoCache));
    winrt::com_ptr<IWICBitmapFrameEncode> Frame;
    THROW_IF_FAILED(Encoder->CreateNewFrame(Frame.put(), nullptr));
    THROW_IF_FAILED(Frame->Initialize(nullptr));
    WICRect Rectangle = {0, 0, static_cast<INT>(Description.Width), static_cast<INT>(Description.Height)};
    THROW_IF_FAILED(Frame->WriteSource(Source.get(), &Rectangle));
    THROW_IF_FAILED(Frame->Commit());
    THROW_IF_FAILED(Encoder->Commit());
}

FrameHandler SingleFrameHandler(uint32_t& FrameCounter, Application::Context& Context, ID3D11DeviceContext* ImmediateContext,
                                const std::wstring& Name, HANDLE Event)
{
    return [&FrameCounter, &Context, ImmediateContext, &Name, Event](int64_t, ID3D11Texture2D* Texture,
                                                                     std::pair<int32_t, int32_t> ContentSize) {
        if (FrameCounter++ == 0)
        {
            const auto& OutputFrameSize = Context.m_Application.m_OutputFrameSize;
            if (!OutputFrameSize)
            {
                const auto Staging = CreateStagingCopy(Texture, ContentSize);
                Context.SaveFrame(ImmediateContext, Staging.get(), Name);
            }
            else
            {
                const auto Scaled = ScaleTexture(Texture, *OutputFrameSize, ContentSize);
                const auto Staging = CreateStagingCopy(Scaled.get(), std::nullopt);
                Context.SaveFrame(ImmediateContext, Staging.get(), Name);
            }
        }
        FAIL_FAST_IF(!SetEvent(Event));
    };
}

FrameHandler ContinuousHandler(Application::Context& Context, ID3D11DeviceContext* ImmediateContext, const std::wstring& Name,
                               uint32_t& FileCounter)
{
    return [&Context, ImmediateContext, &Name, &FileCounter](int64_t, ID3D11Texture2D* Texture, std::pair<int32_t, int32_t> ContentSize) {
        if (!(GetKeyState(VK_SCROLL) & 1))
            return;
        const uint32_t Number = FileCounter++;
        const std::wstring FrameName = FormatText(L"%ls-Frame-%05d", Name.c_str(), Number);
        const auto Staging = CreateStagingCopy(Texture, ContentSize);
        Context.SaveFrame(ImmediateContext, Staging.get(), FrameName);
    };
}

// Scaling of a captured frame through the platform's video processor.
#include <Capture/FrameScaling.h>

#include <wil/result.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
    // The colour of cell (Column, Row) of a 4x4 grid of solid colours.
    uint32_t CellColour(uint32_t Column, uint32_t Row)
    {
        const uint32_t Index = Row * 4 + Column;
        return 0xFF000000u | (Index * 16 + 8) << 16 | (255 - Index * 15) << 8 | (Index * 37 + 11) % 256;
    }

    constexpr uint32_t Outside = 0xFFFF00FFu; // around the content, a colour the grid never has

    class FrameScaling : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                        D3D11_SDK_VERSION, m_Device.put(), nullptr, m_Context.put()),
                      S_OK);
        }

        // A frame texture whose top left Content region holds the 4x4 grid.
        winrt::com_ptr<ID3D11Texture2D> Frame(uint32_t Width, uint32_t Height, uint32_t ContentWidth, uint32_t ContentHeight)
        {
            std::vector<uint32_t> Pixels(size_t(Width) * Height, Outside);
            for (uint32_t Y = 0; Y < ContentHeight; ++Y)
                for (uint32_t X = 0; X < ContentWidth; ++X)
                    Pixels[size_t(Y) * Width + X] = CellColour(X * 4 / ContentWidth, Y * 4 / ContentHeight);
            D3D11_TEXTURE2D_DESC Description = {Width, Height, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};
            const D3D11_SUBRESOURCE_DATA Data = {Pixels.data(), Width * 4, 0};
            winrt::com_ptr<ID3D11Texture2D> Texture;
            winrt::check_hresult(m_Device->CreateTexture2D(&Description, &Data, Texture.put()));
            return Texture;
        }

        std::vector<uint32_t> Pixels(ID3D11Texture2D* Texture)
        {
            D3D11_TEXTURE2D_DESC Description;
            Texture->GetDesc(&Description);
            Description.Usage = D3D11_USAGE_STAGING;
            Description.BindFlags = 0;
            Description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
            winrt::com_ptr<ID3D11Texture2D> Staging;
            winrt::check_hresult(m_Device->CreateTexture2D(&Description, nullptr, Staging.put()));
            m_Context->CopyResource(Staging.get(), Texture);
            D3D11_MAPPED_SUBRESOURCE Mapped = {};
            winrt::check_hresult(m_Context->Map(Staging.get(), 0, D3D11_MAP_READ, 0, &Mapped));
            std::vector<uint32_t> Result(size_t(Description.Width) * Description.Height);
            for (UINT Row = 0; Row < Description.Height; ++Row)
                std::memcpy(&Result[size_t(Row) * Description.Width], static_cast<BYTE*>(Mapped.pData) + size_t(Row) * Mapped.RowPitch,
                            Description.Width * 4);
            m_Context->Unmap(Staging.get(), 0);
            return Result;
        }

        winrt::com_ptr<ID3D11Device> m_Device;
        winrt::com_ptr<ID3D11DeviceContext> m_Context;
    };
} // namespace

TEST_F(FrameScaling, TheContentRegionIsScaledToTheOutputSize)
{
    struct Case
    {
        const char* What;
        uint32_t Width, Height;
        std::optional<std::pair<int32_t, int32_t>> Content;
        std::pair<int32_t, int32_t> Output;
    };
    const Case Cases[] = {
        {"content 1280x720 of a 1920x1080 frame", 1920, 1080, std::make_pair(1280, 720), {640, 360}},
        {"content as large as the texture", 1280, 720, std::make_pair(1280, 720), {320, 180}},
        {"no content size: the whole texture", 1280, 720, std::nullopt, {640, 360}},
    };
    for (const Case& Case : Cases)
    {
        SCOPED_TRACE(Case.What);
        const uint32_t ContentWidth = Case.Content ? Case.Content->first : Case.Width;
        const uint32_t ContentHeight = Case.Content ? Case.Content->second : Case.Height;
        const auto Texture = Frame(Case.Width, Case.Height, ContentWidth, ContentHeight);
        const auto Scaled = ScaleTexture(Texture.get(), Case.Output, Case.Content);
        ASSERT_TRUE(Scaled);
        winrt::com_ptr<ID3D11Device> Device;
        Scaled->GetDevice(Device.put());
        EXPECT_EQ(Device, m_Device) << "the result is on the frame's device";
        D3D11_TEXTURE2D_DESC Description;
        Scaled->GetDesc(&Description);
        ASSERT_EQ(Description.Width, uint32_t(Case.Output.first));
        ASSERT_EQ(Description.Height, uint32_t(Case.Output.second));
        // Even scale factors: every output pixel lies inside one cell and takes its colour.
        const auto Result = Pixels(Scaled.get());
        size_t Wrong = 0;
        for (uint32_t Y = 0; Y < Description.Height; ++Y)
            for (uint32_t X = 0; X < Description.Width; ++X)
                Wrong += Result[size_t(Y) * Description.Width + X] != CellColour(X * 4 / Description.Width, Y * 4 / Description.Height);
        EXPECT_EQ(Wrong, 0u) << "pixels that are not the grid's cell colour, e.g. the top left one is 0x" << std::hex << Result[0]
                             << ", the bottom right one 0x" << Result.back();
    }
}

TEST_F(FrameScaling, AnOutputSizeTheVideoProcessorRejectsThrows)
{
    const auto Texture = Frame(320, 240, 320, 240);
    const std::pair<int32_t, int32_t> Sizes[] = {{0, 0}, {20000, 20000}, {-640, 360}, {640, 0}};
    for (const auto& Size : Sizes)
    {
        try
        {
            ScaleTexture(Texture.get(), Size, std::make_pair(320, 240));
            ADD_FAILURE() << Size.first << "x" << Size.second << " was scaled";
        }
        catch (const wil::ResultException& Error)
        {
            EXPECT_EQ(Error.GetErrorCode(), MF_E_INVALIDMEDIATYPE) << Size.first << "x" << Size.second << ": SetOutputType's failure";
        }
    }
    // Nothing was left behind: a valid size still scales afterwards.
    EXPECT_TRUE(ScaleTexture(Texture.get(), {160, 120}, std::nullopt));
}

/*
 * Collects the pixels of one image, either copied row by row into a buffer or borrowed from a
 * memory bitmap, and passes them to the encoder as a single view on Commit. A caller goes through
 * Initialize, then size and format (set directly or taken from a source), then the rows from top
 * to bottom, then Commit. The count of rows written ties these steps together: it gives the place
 * of the next row, locks size and format once it is above zero, and must equal the height before
 * Commit goes ahead. The state, changed under one lock, turns away calls made out of order.
 */
#include "png_frame.h"

#include "memory_bitmap.h"
#include "pixel_copy.h"
#include "png_writer.h"

#include <cstring>
#include <new>

namespace Standin::Imaging
{
    ComRef<PngFrameEncode> PngFrameEncode::Create(PngEncoder* Encoder)
    {
        return ComRef<PngFrameEncode>::Attach(new PngFrameEncode(Encoder));
    }

    HRESULT STDMETHODCALLTYPE PngFrameEncode::QueryInterface(REFIID riid, void** ppvObject)
    {
        if (!ppvObject)
            return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IWICBitmapFrameEncode))
            return ReturnInterface(static_cast<IWICBitmapFrameEncode*>(this), ppvObject);
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE PngFrameEncode::AddRef()
    {
        return m_References.Increment();
    }

    ULONG STDMETHODCALLTYPE PngFrameEncode::Release()
    {
        // The count is kept in a local because the member no longer exists once the object has
        // deleted itself.
        ULONG Count = m_References.Decrement();
        if (Count == 0)
            delete this;
        return Count;
    }

    HRESULT STDMETHODCALLTYPE PngFrameEncode::Initialize(IPropertyBag2* pIEncoderOptions)
    {
        // The options bag holds nothing to read (see EncoderOptions).
        std::lock_guard Guard(m_Lock);
        if (m_State != State::Created)
            return WINCODEC_ERR_WRONGSTATE;
        m_State = State::Initialized;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE PngFrameEncode::SetSize(UINT uiWidth, UINT uiHeight)
    {
        std::lock_guard Guard(m_Lock);
        if (m_State == State::Created)
            return WINCODEC_ERR_NOTINITIALIZED;
        // Rows already stored were laid out for the current width, so the size cannot change after
        // the first one.
        if (m_State != State::Initialized || m_RowsWritten > 0)
            return WINCODEC_ERR_WRONGSTATE;
        if (uiWidth == 0 || uiHeight == 0)
            return E_INVALIDARG;
        m_Width = uiWidth;
        m_Height = uiHeight;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE PngFrameEncode::SetResolution(double dpiX, double dpiY)
    {
        std::lock_guard Guard(m_Lock);
        if (m_State == State::Created)
            return WINCODEC_ERR_NOTINITIALIZED;
        if (m_State != State::Initialized)
            return WINCODEC_ERR_WRONGSTATE;
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values.
        if (!(dpiX > 0) || !(dpiY > 0))
            return E_INVALIDARG;
        m_DpiX = dpiX;
        m_DpiY = dpiY;
        m_ResolutionSet = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE PngFrameEncode::SetPixelFormat(WICPixelFormatGUID* pPixelFormat)
    {
        if (!pPixelFormat)
            return E_INVALIDARG;
        std::lock_guard Guard(m_Lock);
        if (m_State == State::Created)
            return WINCODEC_ERR_NOTINITIALIZED;
        if (m_State != State::Initialized || m_RowsWritten > 0)
            return WINCODEC_ERR_WRONGSTATE;
        *pPixelFormat = GUID_WICPixelFormat32bppBGRA;
        // The requested format is overwritten unread, so a caller must look at the value it gets
        // back and supply pixels in that layout.
        m_FormatSet = true;
        return S_OK;
    }

    // Takes no lock itself: callers already hold m_Lock, and std::mutex cannot be locked twice by
    // one thread.
    HRESULT PngFrameEncode::PrepareRows(UINT LineCount)
    {
        if (m_State == State::Created)
            return WINCODEC_ERR_NOTINITIALIZED;
        if (m_State != State::Initialized || m_Width == 0 || !m_FormatSet)
            return WINCODEC_ERR_WRONGSTATE;
        // Subtracting from the height avoids the overflow that adding to m_RowsWritten could
        // cause. With height 100 and 60 rows written, 40 more are accepted and 41 refused.
        if (LineCount > m_Height - m_RowsWritten)
            return WINCODEC_ERR_CODECTOOMANYSCANLINES;
        return S_OK;
    }

    // Called only when rows are about to be copied, so a borrowed frame never pays for a buffer.
    // It covers the full height at once, and later calls find it there and return.
    HRESULT PngFrameEncode::AllocateRows()
    {
        if (!m_Pixels.empty())
            return S_OK;
        try
        {
            // Widening the width first makes the whole product size_t arithmetic: 1920 by 1080
            // gives 8,294,400 bytes.
            m_Pixels.resize(static_cast<size_t>(m_Width) * kBytesPerPixel * m_Height);
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE PngFrameEncode::WritePixels(UINT lineCount, UINT cbStride, UINT cbBufferSize, BYTE* pbPixels)
    {
        std::lock_guard Guard(m_Lock);
        if (HRESULT Result = PrepareRows(lineCount); FAILED(Result))
            return Result;
        UINT64 RowBytes = static_cast<UINT64>(m_Width) * kBytesPerPixel;
        if (!pbPixels || lineCount == 0 || cbStride < RowBytes || cbBufferSize < RequiredBufferSize(cbStride, lineCount, RowBytes))
            return E_INVALIDARG;
        if (HRESULT Result = AllocateRows(); FAILED(Result))
            return Result;
        // New rows go below those already stored. The source advances by cbStride but the target
        // by RowBytes, so any padding between source rows is dropped.
        BYTE* Target = m_Pixels.data() + RowBytes * m_RowsWritten;
        for (UINT Row = 0; Row < lineCount; ++Row)
            std::memcpy(Target + Row * RowBytes, pbPixels + static_cast<size_t>(Row) * cbStride, RowBytes);
        m_RowsWritten += lineCount;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE PngFrameEncode::WriteSource(IWICBitmapSource* pIBitmapSource, WICRect* prc)
    {
        if (!pIBitmapSource)
            return E_INVALIDARG;
        std::lock_guard Guard(m_Lock);
        if (m_State == State::Created)
            return WINCODEC_ERR_NOTINITIALIZED;
        if (m_State != State::Initialized)
            return WINCODEC_ERR_WRONGSTATE;

        UINT SourceWidth = 0, SourceHeight = 0;
        WICPixelFormatGUID SourceFormat{};
        if (HRESULT Result = pIBitmapSource->GetSize(&SourceWidth, &SourceHeight); FAILED(Result))
            return Result;
        if (HRESULT Result = pIBitmapSource->GetPixelFormat(&SourceFormat); FAILED(Result))
            return Result;
        // There is no format converter here: the source must already be BGRA.
        if (!SupportedPixelFormat(SourceFormat))
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        // A source dimension too large for INT turns negative here and is refused by the check
        // below.
        WICRect Rect = prc ? *prc : WICRect{0, 0, static_cast<INT>(SourceWidth), static_cast<INT>(SourceHeight)};
        // The sums are made in 64 bits so they cannot wrap. In a source 100 wide, X 60 with width
        // 50 reaches 110 and is refused.
        if (Rect.X < 0 || Rect.Y < 0 || Rect.Width <= 0 || Rect.Height <= 0 ||
            static_cast<UINT64>(Rect.X) + static_cast<UINT>(Rect.Width) > SourceWidth ||
            static_cast<UINT64>(Rect.Y) + static_cast<UINT>(Rect.Height) > SourceHeight)
            return E_INVALIDARG;

        // SetSize refuses zero, so a zero width means that no size has been given yet.
        if (m_Width == 0)
        {
            m_Width = static_cast<UINT>(Rect.Width);
            m_Height = static_cast<UINT>(Rect.Height);
        }
        m_FormatSet = true;
        if (!m_ResolutionSet)
        {
            double DpiX = 0, DpiY = 0;
            // A source without a usable resolution is no error; the values already held stay in
            // force.
            if (SUCCEEDED(pIBitmapSource->GetResolution(&DpiX, &DpiY)) && DpiX > 0 && DpiY > 0)
            {
                m_DpiX = DpiX;
                m_DpiY = DpiY;
            }
        }
        if (static_cast<UINT>(Rect.Width) != m_Width)
            return WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS;
        if (HRESULT Result = PrepareRows(static_cast<UINT>(Rect.Height)); FAILED(Result))
            return Result;

        // Borrowing works only if this one rectangle supplies the whole frame, since a view has a
        // single start and a single stride.
        if (auto* Bitmap = dynamic_cast<MemoryBitmap*>(pIBitmapSource); Bitmap && m_RowsWritten == 0 && static_cast<UINT>(Rect.Height) == m_Height)
        {
            m_Borrowed = Bitmap->Memory();
            m_BorrowedStride = Bitmap->Stride();
            // A crop needs no copy, only a shifted start: with stride 400, X 10 and Y 2 begin 840
            // bytes in.
            m_BorrowedRows = Bitmap->Rows() + static_cast<size_t>(Rect.Y) * m_BorrowedStride + static_cast<size_t>(Rect.X) * kBytesPerPixel;
            // Counting all rows as written satisfies the check in Commit and makes PrepareRows
            // refuse further ones.
            m_RowsWritten = m_Height;
            return S_OK;
        }
        if (HRESULT Result = AllocateRows(); FAILED(Result))
            return Result;
        UINT RowBytes = m_Width * kBytesPerPixel;
        UINT Size = RowBytes * static_cast<UINT>(Rect.Height);
        if (HRESULT Result = pIBitmapSource->CopyPixels(&Rect, RowBytes, Size, m_Pixels.data() + static_cast<size_t>(RowBytes) * m_RowsWritten);
            FAILED(Result))
            return Result;
        m_RowsWritten += static_cast<UINT>(Rect.Height);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE PngFrameEncode::Commit()
    {
        std::lock_guard Guard(m_Lock);
        if (m_State == State::Created)
            return WINCODEC_ERR_NOTINITIALIZED;
        // Every row must have been written, and only once.
        if (m_State != State::Initialized || m_Width == 0 || m_RowsWritten != m_Height)
            return WINCODEC_ERR_WRONGSTATE;

        PngImageView Image{m_Width, m_Height, m_Pixels.data(), static_cast<size_t>(m_Width) * kBytesPerPixel, m_DpiX, m_DpiY};
        if (m_Borrowed)
        {
            Image.Pixels = m_BorrowedRows;
            Image.Stride = m_BorrowedStride;
            // Memory that holds a known version of a picture tells the encoder which rows
            // changed since the last image it wrote of that picture.
            const Memory::ContentStamp& Stamp = m_Borrowed->Content();
            if (Stamp && Stamp.RowPitch == m_BorrowedStride)
            {
                Image.Content = Stamp;
                // The division drops the column offset and leaves the row: 840 bytes at pitch 400
                // is row 2.
                Image.FirstPictureRow = static_cast<UINT>(static_cast<size_t>(m_BorrowedRows - m_Borrowed->Data()) / Stamp.RowPitch);
            }
        }
        HRESULT Result = m_Encoder->WriteFrame(Image);
        // Both outcomes are final, so a failed Commit cannot be repeated on this frame.
        m_State = SUCCEEDED(Result) ? State::Committed : State::Failed;
        // Swapping with an empty vector gives the memory back at once, where clear() would keep
        // the capacity. This and the release below must follow WriteFrame, which reads the pixels
        // through plain pointers.
        std::vector<BYTE>().swap(m_Pixels);
        m_Borrowed.reset();
        return Result;
    }
} // namespace Standin::Imaging

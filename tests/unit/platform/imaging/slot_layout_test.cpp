// Imaging methods callers reach sit in the slots Windows gives them.
#include <ocidl.h>
#include <wincodec.h>

#include "../slot_of.h"

#include <gtest/gtest.h>

using PlatformTest::SlotCase;
using PlatformTest::SlotOf;

// Callers reach a COM method by its position in the interface's method table, so adding or
// reordering a declaration would move the methods after it and make such calls land on the wrong
// one.
TEST(SlotLayout, ImagingMethodsSitInTheirWindowsSlots)
{
    // Slots count from zero and IUnknown takes 0 to 2, so an interface's own first method is at 3.
    // IPropertyBag2 declares Read and Write first, which puts CountProperties at 5.
    const SlotCase Cases[] = {
        {"IWICImagingFactory::CreateEncoder", SlotOf(&IWICImagingFactory::CreateEncoder), 8},
        {"IWICImagingFactory::CreateBitmapFromMemory", SlotOf(&IWICImagingFactory::CreateBitmapFromMemory), 20},
        {"IWICBitmapSource::CopyPixels", SlotOf(&IWICBitmapSource::CopyPixels), 7},
        {"IWICBitmapEncoder::Initialize", SlotOf(&IWICBitmapEncoder::Initialize), 3},
        {"IWICBitmapEncoder::CreateNewFrame", SlotOf(&IWICBitmapEncoder::CreateNewFrame), 10},
        {"IWICBitmapEncoder::Commit", SlotOf(&IWICBitmapEncoder::Commit), 11},
        {"IWICBitmapFrameEncode::WritePixels", SlotOf(&IWICBitmapFrameEncode::WritePixels), 10},
        {"IWICBitmapFrameEncode::WriteSource", SlotOf(&IWICBitmapFrameEncode::WriteSource), 11},
        {"IWICBitmapFrameEncode::Commit", SlotOf(&IWICBitmapFrameEncode::Commit), 12},
        {"IPropertyBag2::CountProperties", SlotOf(&IPropertyBag2::CountProperties), 5},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run names each method that moved.
    for (const SlotCase& Case : Cases)
        EXPECT_EQ(Case.Slot, Case.Expected) << Case.Method;
}

// The texts with which media objects are traced: name tables, values, times, events, and
// the trace lines of attribute stores and descriptors.
#include "HalyardTest.h"

#include <Common/AttributeNames.h>
#include <Common/EventFormat.h>
#include <Common/EventTypeNames.h>
#include <Common/MediaTrace.h>
#include <Common/PropVariant.h>
#include <Common/ValueFormat.h>

#include <mfidl.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace HalyardTest;

namespace
{
    // The generated platform value headers, beside this source tree.
    std::string ValuesHeader(const char* Name)
    {
        // Starts from this source file's own folder and climbs three levels, from
        // tests/unit/halyard to the root of the tree. The headers must therefore be present where
        // the test runs, and the path from __FILE__ must still be valid there.
        const std::filesystem::path Path =
            std::filesystem::path(__FILE__).parent_path() / "../../../platform/include/standin/values" / Name;
        std::ifstream File(Path);
        // A missing header records a failure and leaves an empty text. The calling test goes on,
        // and its comparison with the name table then fails as well.
        EXPECT_TRUE(File) << "cannot read " << Path;
        std::stringstream Text;
        Text << File.rdbuf();
        return Text.str();
    }

    // Collects the first capture group of each match, in text order, so the pattern needs at least
    // one group. The iterator refers to both arguments, which must outlive the loop.
    std::vector<std::string> Matches(const std::string& Text, const std::regex& Pattern)
    {
        std::vector<std::string> Found;
        for (std::sregex_iterator It(Text.begin(), Text.end(), Pattern), End; It != End; ++It)
            Found.push_back((*It)[1]);
        return Found;
    }

    std::vector<std::string> NamesOf(std::span<const AttributeNameEntry> Table)
    {
        std::vector<std::string> Names;
        for (const AttributeNameEntry& Entry : Table)
            Names.push_back(Entry.Name);
        return Names;
    }

    // Sets the type over an initialised variant and leaves the matching union member to the
    // caller. These variants are never cleared, so any pointers put into them stay owned by
    // whoever supplied them.
    PROPVARIANT Value(VARTYPE Type)
    {
        PROPVARIANT Result;
        PropVariantInit(&Result);
        Result.vt = Type;
        return Result;
    }

    PROPVARIANT Unsigned64(uint64_t Number)
    {
        PROPVARIANT Result = Value(VT_UI8);
        Result.uhVal.QuadPart = Number;
        return Result;
    }

    // The variant borrows the vector's storage. The vector must outlive it and must not be resized
    // meanwhile, and the variant must not go to PropVariantClear, which would try to free that
    // memory. Taking a non-const reference keeps temporaries out.
    PROPVARIANT Blob(std::vector<uint8_t>& Bytes)
    {
        PROPVARIANT Result = Value(VT_VECTOR | VT_UI1);
        Result.caub.cElems = static_cast<ULONG>(Bytes.size());
        Result.caub.pElems = Bytes.data();
        return Result;
    }

    std::vector<uint8_t> ApertureBytes(const MFVideoArea& Area)
    {
        std::vector<uint8_t> Bytes(sizeof(Area));
        // Copies the structure byte for byte, which is how an aperture is stored as a blob
        // attribute. Two four-byte offsets and an eight-byte size make sixteen bytes.
        std::memcpy(Bytes.data(), &Area, sizeof(Area));
        return Bytes;
    }

    // (function, message) of each trace line taken.
    std::vector<std::pair<std::string, std::string>> Parsed(const std::vector<std::string>& Lines)
    {
        std::vector<std::pair<std::string, std::string>> Result;
        for (const std::string& Text : Lines)
        {
            TraceLine Line;
            // A line that does not parse is reported but still adds a pair, so later lines keep
            // their positions in the comparison.
            EXPECT_TRUE(ParseTraceLine(Text, Line)) << Text;
            Result.emplace_back(Line.Function, Line.Message);
        }
        return Result;
    }

    // The major type is set before the subtype, and the trace tests expect the lines in that
    // order. The checks use EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    winrt::com_ptr<IMFMediaType> VideoType()
    {
        winrt::com_ptr<IMFMediaType> Type;
        EXPECT_EQ(MFCreateMediaType(Type.put()), S_OK);
        EXPECT_EQ(Type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), S_OK);
        EXPECT_EQ(Type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12), S_OK);
        return Type;
    }
} // namespace

TEST(AttributeNamesTest, TablesHoldThePlatformNamesInTheirOrder)
{
    const std::regex Guid(R"(inline constexpr GUID (\w+) =)");
    struct Case
    {
        const char* Header;
        std::span<const AttributeNameEntry> Table;
        // Counted separately because comparing the table with the header alone would also pass if
        // both had lost the same names, or if both were empty.
        size_t Entries;
    };
    const Case Cases[] = {
        {"media_type_attributes.h", MediaTypeAttributeNames(), 122},
        {"stream_descriptor_attributes.h", StreamDescriptorAttributeNames(), 13},
        {"presentation_descriptor_attributes.h", PresentationDescriptorAttributeNames(), 14},
        {"topology_attributes.h", TopologyAttributeNames(), 13},
    };
    for (const Case& Case : Cases)
    {
        SCOPED_TRACE(Case.Header);
        EXPECT_EQ(Case.Table.size(), Case.Entries);
        // Compares names and order together, so an attribute added to a header must be added to
        // the table at the same position.
        EXPECT_EQ(NamesOf(Case.Table), Matches(ValuesHeader(Case.Header), Guid));
    }
}

TEST(AttributeNamesTest, KeyInTheTableGivesItsNameAndOtherKeysTheirRegistryText)
{
    struct Case
    {
        std::wstring (*Name)(const GUID&);
        GUID Key;
        // Null stands for the registry text of the key, worked out in the loop.
        const wchar_t* Expected;
    };
    // MF_MT_FRAME_RATE has a name among the media type attributes but reads as registry text for a
    // stream descriptor, so each function looks in its own table. The RANGE_MAX key checks that a
    // longer name with the same beginning is not mixed up with it.
    const Case Cases[] = {
        {MediaTypeAttributeName, MF_MT_FRAME_RATE, L"MF_MT_FRAME_RATE"},
        {MediaTypeAttributeName, MF_MT_FRAME_RATE_RANGE_MAX, L"MF_MT_FRAME_RATE_RANGE_MAX"},
        {StreamDescriptorAttributeName, MF_MT_FRAME_RATE, L"{C459A2E8-3D2C-4E44-B132-FEE5156C7BB0}"},
        {StreamDescriptorAttributeName, MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, L"MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES"},
        {PresentationDescriptorAttributeName, MF_PD_DURATION, L"MF_PD_DURATION"},
        {TopologyAttributeName, MF_TOPOLOGY_RESOLUTION_STATUS, L"MF_TOPOLOGY_RESOLUTION_STATUS"},
        {TopologyAttributeName, MF_PD_DURATION, nullptr},
    };
    for (const Case& Case : Cases)
    {
        // The two branches have different types, so the conditional yields a std::wstring and a
        // null Expected is never used to build one.
        const std::wstring Expected = Case.Expected ? Case.Expected : GuidToText(Case.Key);
        EXPECT_EQ(Case.Name(Case.Key), Expected);
    }
}

TEST(EventTypeNamesTest, TableHoldsEveryPlatformEventTypeInDeclarationOrder)
{
    const std::string Header = ValuesHeader("media_event_types.h");
    std::vector<std::pair<std::string, MediaEventType>> Declared;
    // Matches an enumerator on a line of its own with a decimal value and a trailing comma. One
    // written in hexadecimal, or without the comma, would be passed over and show up in the count
    // below.
    const std::regex Entry(R"(\n\s+(ME\w+) = (\d+),)");
    for (std::sregex_iterator It(Header.begin(), Header.end(), Entry), End; It != End; ++It)
        Declared.emplace_back((*It)[1], static_cast<MediaEventType>(std::stoul((*It)[2])));
    EXPECT_EQ(Declared.size(), 118u) << "the platform declares 111 events and 7 anchors";
    std::vector<std::pair<std::string, MediaEventType>> Table;
    for (const EventTypeNameEntry& Entry : EventTypeNames())
        Table.emplace_back(Entry.Name, Entry.Type);
    // Names, numbers and order must all agree. Anchors that share a number with an event stay as
    // entries of their own, so duplicates count too.
    EXPECT_EQ(Table, Declared);
}

TEST(EventTypeNamesTest, NumbersGiveTheFirstNameAndUnknownOnesTheirHexadecimal)
{
    const std::pair<MediaEventType, const char*> Cases[] = {
        {MEUnknown, "MEUnknown"},
        {MESourceStarted, "MESourceStarted"},
        {MENonFatalError, "MENonFatalError"}, // shares 3 with MEGenericV1Anchor
        {MEContentProtectionMetadata, "MEContentProtectionMetadata"},
        {1000, "0x3E8"},
    };
    for (const auto& [Type, Expected] : Cases)
        EXPECT_EQ(EventTypeName(Type), Expected);
    // An anchor has the number of a real event, and the lookup gives the first name for a number.
    // Declaration order thus matters: with MEGenericV1Anchor ahead of MENonFatalError, the number
    // 3 would be traced as an anchor.
    for (const EventTypeNameEntry& Entry : EventTypeNames())
        EXPECT_EQ(std::string(EventTypeName(Entry.Type)).find("Anchor"), std::string::npos) << "an anchor answered for " << Entry.Type;
}

TEST(VariantTypeNamesTest, TypesAndModifiersAreNamed)
{
    EXPECT_EQ(VariantTypeNames().size(), 44u);
    // Modifier bits are taken off and named first, and the rest is looked up or written in
    // hexadecimal. VT_BYREF | 0x8003 gives "VT_BYREF | 0x8003": the 0x8000 bit is not a named
    // modifier, so it stays in the rest and keeps 3 from reading as VT_I4.
    const std::pair<VARTYPE, const char*> Cases[] = {
        {VT_EMPTY, "VT_EMPTY"},
        {VT_UI4, "VT_UI4"},
        {VT_VERSIONED_STREAM, "VT_VERSIONED_STREAM"},
        {VT_VECTOR | VT_UI1, "VT_VECTOR | VT_UI1"},
        {VT_ARRAY | VT_BYREF | VT_I4, "VT_ARRAY | VT_BYREF | VT_I4"},
        {0x0FFF, "0xFFF"},
        {VT_VECTOR | 0x0FFF, "VT_VECTOR | 0xFFF"},
        {VT_BYREF | 0x8003, "VT_BYREF | 0x8003"},
        {0x8003, "0x8003"},
    };
    for (const auto& [Type, Expected] : Cases)
        EXPECT_EQ(VariantTypeName(Type), Expected) << "type " << Type;
}

TEST(FormatValueTest, EachTypeGetsItsItems)
{
    // puuid points to a non-const GUID, so the constants are copied into locals, which also
    // outlive the table of cases that points at them.
    GUID Video = MFMediaType_Video, Nv12 = MFVideoFormat_NV12, FrameRate = MF_MT_FRAME_RATE;
    GUID ShortCode = MFMediaType_Video;
    ShortCode.Data1 = 0x00004241; // "AB" then a zero byte
    std::vector<uint8_t> Three{0x01, 0x02, 0xFF};
    wchar_t WideText[] = L"Capture";
    char NarrowText[] = "loopback";
    PROPVARIANT Unknown = Value(VT_UNKNOWN);
    // No object lies at this address. The formatter may print the pointer but must not call
    // through it, and nothing here releases it.
    Unknown.punkVal = reinterpret_cast<IUnknown*>(uintptr_t{0x1234ABCD});

    struct Case
    {
        const char* Name;
        PROPVARIANT Value;
        const char* Expected;
    };
    // Builds a variant of the given type and lets the caller's lambda fill in the member that
    // belongs to it, so each case fits in one table entry.
    auto With = [](VARTYPE Type, auto Set) {
        PROPVARIANT Result = Value(Type);
        Set(Result);
        return Result;
    };
    // A VT_UI8 may hold two packed 32-bit numbers: 1920 * 2^32 + 1080 is 8246337209400, shown with
    // its halves 1920 and 1080. The halves are left out when the upper one is zero, as for 5, and
    // also when the top byte is set. A FourCC follows just those GUIDs that end in
    // 0000-0010-8000-00AA00389B71; it stops at a zero byte, so 0x00004241 reads AB. VT_BOOL shows
    // its type without a value.
    const Case Cases[] = {
        {"empty", Value(VT_EMPTY), "Type VT_EMPTY"},
        {"frame size", Unsigned64(1920ull << 32 | 1080), "Type VT_UI8, 8246337209400, 0x00000780 0x00000438, 1920 1080"},
        {"small number", Unsigned64(5), "Type VT_UI8, 5"},
        {"one and one", Unsigned64((1ull << 32) + 1), "Type VT_UI8, 4294967297, 0x00000001 0x00000001, 1 1"},
        {"top byte set", Unsigned64(0x0100000100000001ull), "Type VT_UI8, 72057598332895233"},
        {"video major type", With(VT_CLSID, [&](PROPVARIANT& V) { V.puuid = &Video; }),
         "Type VT_CLSID, {73646976-0000-0010-8000-00AA00389B71}, FourCC vids"},
        {"NV12", With(VT_CLSID, [&](PROPVARIANT& V) { V.puuid = &Nv12; }), "Type VT_CLSID, {3231564E-0000-0010-8000-00AA00389B71}, FourCC NV12"},
        {"short code", With(VT_CLSID, [&](PROPVARIANT& V) { V.puuid = &ShortCode; }),
         "Type VT_CLSID, {00004241-0000-0010-8000-00AA00389B71}, FourCC AB"},
        {"other GUID", With(VT_CLSID, [&](PROPVARIANT& V) { V.puuid = &FrameRate; }), "Type VT_CLSID, {C459A2E8-3D2C-4E44-B132-FEE5156C7BB0}"},
        {"I2", With(VT_I2, [](PROPVARIANT& V) { V.iVal = -7; }), "Type VT_I2, -7"},
        {"I4", With(VT_I4, [](PROPVARIANT& V) { V.lVal = -3; }), "Type VT_I4, -3"},
        {"UI2", With(VT_UI2, [](PROPVARIANT& V) { V.uiVal = 65535; }), "Type VT_UI2, 65535"},
        {"UI4", With(VT_UI4, [](PROPVARIANT& V) { V.ulVal = 4000000000u; }), "Type VT_UI4, 4000000000"},
        {"I8", With(VT_I8, [](PROPVARIANT& V) { V.hVal.QuadPart = -5000000000ll; }), "Type VT_I8, -5000000000"},
        {"R4", With(VT_R4, [](PROPVARIANT& V) { V.fltVal = 0.5f; }), "Type VT_R4, 0.5"},
        {"R8", With(VT_R8, [](PROPVARIANT& V) { V.dblVal = 59.94; }), "Type VT_R8, 59.94"},
        {"unknown", Unknown, "Type VT_UNKNOWN, 0x000000001234ABCD"},
        {"wide text", With(VT_LPWSTR, [&](PROPVARIANT& V) { V.pwszVal = WideText; }), "Type VT_LPWSTR, Capture"},
        {"narrow text", With(VT_LPSTR, [&](PROPVARIANT& V) { V.pszVal = NarrowText; }), "Type VT_LPSTR, loopback"},
        {"blob", Blob(Three), "Type VT_VECTOR | VT_UI1, 3 elements, 01 02 FF"},
        {"boolean", With(VT_BOOL, [](PROPVARIANT& V) { V.boolVal = -1; }), "Type VT_BOOL"},
    };
    for (const Case& Case : Cases)
        EXPECT_EQ(FormatValue(Case.Value), Case.Expected) << Case.Name;
}

TEST(FormatValueTest, LongBlobShowsItsCountAndTheFirst192Bytes)
{
    std::vector<uint8_t> Bytes(200);
    // Each byte equals its index, so the text itself shows where the formatter stopped: the 192nd
    // byte has index 191, which is BF.
    for (size_t Index = 0; Index < Bytes.size(); ++Index)
        Bytes[Index] = static_cast<uint8_t>(Index);
    const std::string Text = FormatValue(Blob(Bytes));
    // rfind with position 0 can match at the very start and nowhere else, which makes it a test
    // for a prefix. The count is still the full 200 although fewer bytes are shown.
    EXPECT_EQ(Text.rfind("Type VT_VECTOR | VT_UI1, 200 elements, 00 01 02 ", 0), 0u) << Text;
    EXPECT_EQ(Text.substr(Text.size() - 9), " BE BF...") << "192 bytes, then the mark";
}

TEST(HexBytesTest, BytesUpToTheLimitThenTheMark)
{
    std::vector<uint8_t> Bytes(193, 0xA5);
    EXPECT_EQ(HexBytes(Bytes.data(), 0), "");
    EXPECT_EQ(HexBytes(Bytes.data(), 1), "A5");
    const std::string AtLimit = HexBytes(Bytes.data(), 192);
    // Two digits for each byte and a space between neighbours: 192 * 3 - 1 = 575 characters, with
    // no space at the end.
    EXPECT_EQ(AtLimit.size(), 192u * 3 - 1) << "192 bytes, no mark";
    // The byte past the limit is not printed; the mark stands in its place.
    EXPECT_EQ(HexBytes(Bytes.data(), 193), AtLimit + "...");
}

TEST(MediaTypeValueFormatterTest, ApertureOfSixteenBytesReadsAsAnArea)
{
    MFVideoArea Area{};
    // An offset is a fraction in 65536ths followed by a signed whole part: 32768 / 65536 + 1 =
    // 1.5. With a negative whole part the fraction still counts upwards, so -3 + 0.75 = -2.25.
    Area.OffsetX = {32768, 1};  // 1.5
    Area.OffsetY = {49152, -3}; // -2.25
    Area.Area = {1920, 1080};
    std::vector<uint8_t> Bytes = ApertureBytes(Area);
    for (const GUID& Key : {MF_MT_GEOMETRIC_APERTURE, MF_MT_MINIMUM_DISPLAY_APERTURE, MF_MT_PAN_SCAN_APERTURE})
    {
        // A preset text shows that the formatter replaces what it was given and does not append to
        // it.
        std::string Text = "untouched";
        EXPECT_TRUE(MediaTypeValueFormatter(Key, Blob(Bytes), Text));
        EXPECT_EQ(Text, "OffsetX 1.500, OffsetY -2.250, Area.cx 1920, Area.cy 1080");
    }
}

TEST(MediaTypeValueFormatterTest, OtherBlobsAreLeftToTheValueFormatter)
{
    std::vector<uint8_t> Twelve(12, 0), Sixteen(16, 0);
    struct Case
    {
        const char* Name;
        GUID Key;
        PROPVARIANT Value;
    };
    // Each case breaks one of the three conditions for an area: the size of sixteen bytes, an
    // aperture key, and the type of a byte vector.
    const Case Cases[] = {
        {"twelve-byte aperture", MF_MT_GEOMETRIC_APERTURE, Blob(Twelve)},
        {"sixteen bytes of another key", MF_MT_USER_DATA, Blob(Sixteen)},
        {"aperture that is no blob", MF_MT_PAN_SCAN_APERTURE, Unsigned64(16)},
    };
    for (const Case& Case : Cases)
    {
        std::string Text = "untouched";
        // False tells the caller to fall back on the general value text, so the output string has
        // to be left as it was.
        EXPECT_FALSE(MediaTypeValueFormatter(Case.Key, Case.Value, Text)) << Case.Name;
        EXPECT_EQ(Text, "untouched") << Case.Name;
    }
}

TEST(FormatTimeTest, HoursMinutesSecondsAndSevenFractionDigits)
{
    // Times count units of 100 ns, 10000000 to the second. 37234567891 is 3723.4567891 s, or 1 h 2
    // min 3.4567891 s, with the fraction split into milliseconds and four more digits. Hours do
    // not wrap into days, so 360000 s reads as 100 hours. INT64_MIN has no positive counterpart in
    // 64 signed bits, so its magnitude cannot be found by plain negation.
    const std::pair<int64_t, const char*> Cases[] = {
        {0, "00:00:00.000 0000"},
        {100000, "00:00:00.010 0000"},
        {-15000000, "-00:00:01.500 0000"},
        {37234567891, "01:02:03.456 7891"},
        {3600000000000, "100:00:00.000 0000"},
        {INT64_MIN, "-256204778:48:05.477 5808"},
    };
    for (const auto& [Time, Expected] : Cases)
        EXPECT_EQ(FormatTime(Time), Expected) << "time " << Time;
}

// The tests from here on create real Media Foundation objects and so need the shared fixture,
// unlike the plain tests above.
class EventFormatTest : public MediaFoundationTest
{
};

TEST_F(EventFormatTest, ItemsAreTypeExtendedTypeStatusAndValue)
{
    PROPVARIANT Three = Value(VT_UI4);
    Three.ulVal = 3;
    struct Case
    {
        const char* Name;
        MediaEventType Type;
        GUID ExtendedType;
        HRESULT Status;
        const PROPVARIANT* Value;
        std::vector<std::string> Expected;
    };
    // Status is left out when it is S_OK, and ExtendedType when it is GUID_NULL. The value is
    // listed even when no variant was passed, in which case it reads as VT_EMPTY.
    const Case Cases[] = {
        {"status 0, empty value", MESourceStarted, GUID_NULL, S_OK, nullptr, {"Type MESourceStarted", "Value Type VT_EMPTY"}},
        {"failure with a value", MEError, GUID_NULL, E_FAIL, &Three, {"Type MEError", "Status 0x80004005", "Value Type VT_UI4, 3"}},
        {"extended type", MEExtendedType, MF_MT_FRAME_RATE, S_OK, nullptr,
         {"Type MEExtendedType", "ExtendedType {C459A2E8-3D2C-4E44-B132-FEE5156C7BB0}", "Value Type VT_EMPTY"}},
        {"unknown type", 1000, GUID_NULL, S_OK, nullptr, {"Type 0x3E8", "Value Type VT_EMPTY"}},
    };
    for (const Case& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        winrt::com_ptr<IMFMediaEvent> Event;
        ASSERT_EQ(MFCreateMediaEvent(Case.Type, Case.ExtendedType, Case.Status, Case.Value, Event.put()), S_OK);
        EXPECT_EQ(DescribeEvent(Event.get()), Case.Expected);
        std::string Joined;
        for (const std::string& Item : Case.Expected)
            Joined += (Joined.empty() ? "" : ", ") + Item;
        // The one-line form must be the same items joined with a comma and a space, so the two
        // functions cannot drift apart.
        EXPECT_EQ(FormatEvent(Event.get()), Joined);
    }
}

class MediaTraceTest : public MediaFoundationTest
{
};

TEST_F(MediaTraceTest, MediaTypeTracesOneLinePerAttributeInStoreOrder)
{
    winrt::com_ptr<IMFMediaType> Type = VideoType();
    TraceCapture Capture;
    MF::TraceMediaTypeAttributes(Type.get());
    // The lines carry the name of TraceAttributes, not of the function called here, because
    // TraceMediaTypeAttributes hands the work on to it.
    const std::vector<std::pair<std::string, std::string>> Expected = {
        {"MF::TraceAttributes", "MF_MT_MAJOR_TYPE, Type VT_CLSID, {73646976-0000-0010-8000-00AA00389B71}, FourCC vids\n"},
        {"MF::TraceAttributes", "MF_MT_SUBTYPE, Type VT_CLSID, {3231564E-0000-0010-8000-00AA00389B71}, FourCC NV12\n"},
    };
    EXPECT_EQ(Parsed(Capture.Take()), Expected);
}

TEST_F(MediaTraceTest, ValueFormatterTextReplacesTheValueText)
{
    winrt::com_ptr<IMFMediaType> Type;
    ASSERT_EQ(MFCreateMediaType(Type.put()), S_OK);
    MFVideoArea Area{};
    Area.Area = {1280, 720};
    std::vector<uint8_t> Bytes = ApertureBytes(Area);
    ASSERT_EQ(Type->SetBlob(MF_MT_GEOMETRIC_APERTURE, Bytes.data(), static_cast<UINT32>(Bytes.size())), S_OK);
    ASSERT_EQ(Type->SetUINT64(MF_MT_FRAME_SIZE, 1920ull << 32 | 1080), S_OK);
    TraceCapture Capture;
    MF::TraceMediaTypeAttributes(Type.get());
    // The same store traced as topology attributes. Neither key is in that name table and the
    // aperture formatter does not apply, so the keys become registry text and the aperture is
    // dumped as bytes.
    MF::TraceTopologyAttributes(Type.get());
    // The frame size has the same value text in both passes, since the media type formatter
    // declines anything that is not an aperture and the general one takes over.
    const std::vector<std::pair<std::string, std::string>> Expected = {
        {"MF::TraceAttributes", "MF_MT_GEOMETRIC_APERTURE, OffsetX 0.000, OffsetY 0.000, Area.cx 1280, Area.cy 720\n"},
        {"MF::TraceAttributes", "MF_MT_FRAME_SIZE, Type VT_UI8, 8246337209400, 0x00000780 0x00000438, 1920 1080\n"},
        {"MF::TraceAttributes", Narrow(GuidToText(MF_MT_GEOMETRIC_APERTURE)) + ", Type VT_VECTOR | VT_UI1, 16 elements, " +
                                    HexBytes(Bytes.data(), Bytes.size()) + "\n"},
        {"MF::TraceAttributes", Narrow(GuidToText(MF_MT_FRAME_SIZE)) + ", Type VT_UI8, 8246337209400, 0x00000780 0x00000438, 1920 1080\n"},
    };
    EXPECT_EQ(Parsed(Capture.Take()), Expected);
}

TEST_F(MediaTraceTest, MissingNameFunctionIsReportedAndKeysReadAsRegistryText)
{
    winrt::com_ptr<IMFMediaType> Type = VideoType();
    OriginationRecorder Recorder;
    TraceCapture Capture;
    // Passing no name function is reported as an assertion but does not stop the trace: both
    // attributes still get their lines, with registry text for keys.
    MF::TraceAttributes(nullptr, Type.get());
    EXPECT_EQ(Recorder.AssertionsOf("FormatIdentifier").size(), 1u);
    const auto Lines = Parsed(Capture.Take());
    // Ends the test if the count is wrong, because Lines[0] is read next.
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_EQ(Lines[0].second.rfind(Narrow(GuidToText(MF_MT_MAJOR_TYPE)) + ", Type VT_CLSID, ", 0), 0u) << Lines[0].second;
}

TEST_F(MediaTraceTest, PresentationDescriptorTracesItsAttributesThenEachStream)
{
    winrt::com_ptr<IMFMediaType> Type = VideoType();
    IMFMediaType* Types[] = {Type.get()};
    winrt::com_ptr<IMFStreamDescriptor> Streams[2];
    for (DWORD Index = 0; Index < 2; ++Index)
        ASSERT_EQ(MFCreateStreamDescriptor(Index + 4, 1, Types, Streams[Index].put()), S_OK);
    // Just the second stream gets an attribute. The language line must therefore come after
    // Identifier 5, and the first stream must show none.
    ASSERT_EQ(Streams[1]->SetString(MF_SD_LANGUAGE, L"en"), S_OK);
    IMFStreamDescriptor* Descriptors[] = {Streams[0].get(), Streams[1].get()};
    winrt::com_ptr<IMFPresentationDescriptor> Presentation;
    ASSERT_EQ(MFCreatePresentationDescriptor(2, Descriptors, Presentation.put()), S_OK);
    ASSERT_EQ(Presentation->SetUINT64(MF_PD_DURATION, 10000000), S_OK);
    // The two streams are set to opposite states, so the expected Select 1 and Select 0 cannot
    // both come from a fixed or default value.
    ASSERT_EQ(Presentation->SelectStream(0), S_OK);
    ASSERT_EQ(Presentation->DeselectStream(1), S_OK);

    TraceCapture Capture;
    MF::TracePresentationDescriptor(Presentation.get());
    // Both descriptors hold a media type, yet no MF_MT line is expected: the trace covers the
    // attributes of the descriptors and does not go down into their media types. The duration is
    // below 2^32, so it is shown without halves.
    const std::vector<std::pair<std::string, std::string>> Expected = {
        {"MF::TraceAttributes", "MF_PD_DURATION, Type VT_UI8, 10000000\n"},
        {"MF::TracePresentationDescriptor", "StreamDescriptorCount 2\n"},
        {"MF::TracePresentationDescriptor", "StreamDescriptorIndex 0, Select 1\n"},
        {"MF::TraceStreamDescriptor", "Identifier 4\n"},
        {"MF::TracePresentationDescriptor", "StreamDescriptorIndex 1, Select 0\n"},
        {"MF::TraceStreamDescriptor", "Identifier 5\n"},
        {"MF::TraceAttributes", "MF_SD_LANGUAGE, Type VT_LPWSTR, en\n"},
    };
    EXPECT_EQ(Parsed(Capture.Take()), Expected);
}

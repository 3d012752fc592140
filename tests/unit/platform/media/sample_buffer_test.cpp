#include "media_test.h"

#include <cstdint>
#include <cstring>
#include <string>

using namespace MediaTest;

namespace
{
    ComPtr<IMFMediaBuffer> BufferWith(const std::string& Text, DWORD MaxLength = 0)
    {
        ComPtr<IMFMediaBuffer> Buffer;
        EXPECT_HR(S_OK, MFCreateMemoryBuffer(MaxLength ? MaxLength : DWORD(Text.size()), Buffer.put()));
        BYTE* Data = nullptr;
        Buffer->Lock(&Data, nullptr, nullptr);
        std::memcpy(Data, Text.data(), Text.size());
        Buffer->Unlock();
        Buffer->SetCurrentLength(DWORD(Text.size()));
        return Buffer;
    }

    std::string TextOf(IMFMediaBuffer* Buffer)
    {
        BYTE* Data = nullptr;
        DWORD Length = 0;
        EXPECT_HR(S_OK, Buffer->Lock(&Data, nullptr, &Length));
        std::string Text(reinterpret_cast<char*>(Data), Length);
        Buffer->Unlock();
        return Text;
    }

    ComPtr<IMFSample> NewSample()
    {
        ComPtr<IMFSample> Sample;
        EXPECT_HR(S_OK, MFCreateSample(Sample.put()));
        return Sample;
    }
} // namespace

TEST(MemoryBuffer, LengthsAndNestedLocks)
{
    ComPtr<IMFMediaBuffer> Buffer;
    ASSERT_HR(S_OK, MFCreateMemoryBuffer(100, Buffer.put()));
    DWORD Max = 0, Current = 1;
    Buffer->GetMaxLength(&Max);
    Buffer->GetCurrentLength(&Current);
    EXPECT_EQ(100u, Max);
    EXPECT_EQ(0u, Current) << "a new buffer holds no data";
    EXPECT_HR(S_OK, Buffer->SetCurrentLength(100));
    EXPECT_HR(E_INVALIDARG, Buffer->SetCurrentLength(101));

    BYTE *First = nullptr, *Second = nullptr;
    ASSERT_HR(S_OK, Buffer->Lock(&First, &Max, &Current));
    ASSERT_HR(S_OK, Buffer->Lock(&Second, nullptr, nullptr));
    EXPECT_EQ(First, Second) << "nested locks see the same memory";
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(First) % 16);
    EXPECT_HR(S_OK, Buffer->Unlock());
    EXPECT_HR(S_OK, Buffer->Unlock());
    EXPECT_HR(MF_E_INVALIDREQUEST, Buffer->Unlock()) << "an Unlock without its Lock";
}

TEST(MemoryBuffer, AlignedBufferStartsAtTheAlignment)
{
    ComPtr<IMFMediaBuffer> Buffer;
    ASSERT_HR(S_OK, MFCreateAlignedMemoryBuffer(10, 255, Buffer.put()));
    BYTE* Data = nullptr;
    Buffer->Lock(&Data, nullptr, nullptr);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(Data) % 256);
    Buffer->Unlock();
    EXPECT_HR(E_INVALIDARG, MFCreateAlignedMemoryBuffer(10, 5, Buffer.put())) << "an alignment of 6 bytes";
}

TEST(Sample, TimeAndDurationAreMissingUntilSet)
{
    auto Sample = NewSample();
    LONGLONG Value = 0;
    EXPECT_HR(MF_E_NO_SAMPLE_TIMESTAMP, Sample->GetSampleTime(&Value));
    EXPECT_HR(MF_E_NO_SAMPLE_DURATION, Sample->GetSampleDuration(&Value));
    Sample->SetSampleTime(-5);
    Sample->SetSampleDuration(166667);
    Sample->GetSampleTime(&Value);
    EXPECT_EQ(-5, Value);
    Sample->GetSampleDuration(&Value);
    EXPECT_EQ(166667, Value);
    DWORD Flags = 1;
    Sample->GetSampleFlags(&Flags);
    EXPECT_EQ(0u, Flags);
    EXPECT_TRUE(Sample.try_query<IMFAttributes>()) << "a sample is an attribute store";
    Sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    EXPECT_EQ(1u, MFGetAttributeUINT32(Sample.get(), MFSampleExtension_CleanPoint, 0));
}

TEST(Sample, BuffersKeepTheirOrderAndTheirLengthsAddUp)
{
    auto Sample = NewSample();
    auto First = BufferWith("abc"), Second = BufferWith("de", 10), Third = BufferWith("f");
    Sample->AddBuffer(First.get());
    Sample->AddBuffer(Second.get());
    Sample->AddBuffer(Third.get());
    DWORD Count = 0, Total = 0;
    Sample->GetBufferCount(&Count);
    Sample->GetTotalLength(&Total);
    EXPECT_EQ(3u, Count);
    EXPECT_EQ(6u, Total) << "the total counts current lengths, not capacities";

    ASSERT_HR(S_OK, Sample->RemoveBufferByIndex(1));
    ComPtr<IMFMediaBuffer> Buffer;
    ASSERT_HR(S_OK, Sample->GetBufferByIndex(1, Buffer.put()));
    EXPECT_EQ(Third, Buffer);
    EXPECT_HR(E_INVALIDARG, Sample->GetBufferByIndex(2, Buffer.put()));
    Sample->RemoveAllBuffers();
    Sample->GetBufferCount(&Count);
    EXPECT_EQ(0u, Count);
}

TEST(Sample, ContiguousBufferJoinsSeveralBuffersAndReplacesThem)
{
    auto Sample = NewSample();
    auto Only = BufferWith("abc");
    Sample->AddBuffer(Only.get());
    ComPtr<IMFMediaBuffer> Contiguous;
    ASSERT_HR(S_OK, Sample->ConvertToContiguousBuffer(Contiguous.put()));
    EXPECT_EQ(Only, Contiguous) << "a single buffer is already contiguous";

    Sample->AddBuffer(BufferWith("de", 8).get());
    ASSERT_HR(S_OK, Sample->ConvertToContiguousBuffer(Contiguous.put()));
    EXPECT_EQ("abcde", TextOf(Contiguous.get()));
    DWORD Count = 0;
    Sample->GetBufferCount(&Count);
    EXPECT_EQ(1u, Count);
    ComPtr<IMFMediaBuffer> Held;
    Sample->GetBufferByIndex(0, Held.put());
    EXPECT_EQ(Contiguous, Held);
}

TEST(Sample, CopyToBufferNeedsRoomForEveryByte)
{
    auto Sample = NewSample();
    Sample->AddBuffer(BufferWith("abc").get());
    Sample->AddBuffer(BufferWith("de").get());
    auto Target = BufferWith("", 5);
    ASSERT_HR(S_OK, Sample->CopyToBuffer(Target.get()));
    EXPECT_EQ("abcde", TextOf(Target.get()));
    auto Small = BufferWith("", 4);
    EXPECT_HR(MF_E_BUFFERTOOSMALL, Sample->CopyToBuffer(Small.get()));
}

TEST(Collection, ElementsKeepTheirPlaces)
{
    ComPtr<IMFCollection> Collection;
    ASSERT_HR(S_OK, MFCreateCollection(Collection.put()));
    auto A = NewSample(), B = NewSample(), C = NewSample();
    Collection->AddElement(A.get());
    Collection->AddElement(C.get());
    ASSERT_HR(S_OK, Collection->InsertElementAt(1, B.get()));
    EXPECT_HR(E_INVALIDARG, Collection->InsertElementAt(4, B.get()));
    DWORD Count = 0;
    Collection->GetElementCount(&Count);
    ASSERT_EQ(3u, Count);
    const IUnknown* Expected[] = {A.get(), B.get(), C.get()};
    for (DWORD Index = 0; Index < 3; ++Index)
    {
        ComPtr<IUnknown> Element;
        ASSERT_HR(S_OK, Collection->GetElement(Index, Element.put()));
        EXPECT_EQ(Expected[Index], Element.get()) << "element " << Index;
    }
    ComPtr<IUnknown> Removed;
    ASSERT_HR(S_OK, Collection->RemoveElement(0, Removed.put()));
    EXPECT_EQ(A.get(), Removed.get());
    EXPECT_HR(E_INVALIDARG, Collection->GetElement(2, Removed.put()));
    Collection->RemoveAllElements();
    Collection->GetElementCount(&Count);
    EXPECT_EQ(0u, Count);
}

TEST(MediaEvent, CarriesItsTypeStatusAndACopyOfItsValue)
{
    CountedUnknown Object;
    PROPVARIANT Value;
    PropVariantInit(&Value);
    Value.vt = VT_UNKNOWN;
    Value.punkVal = &Object;
    ComPtr<IMFMediaEvent> Event;
    ASSERT_HR(S_OK, MFCreateMediaEvent(MENewStream, GUID_NULL, E_FAIL, &Value, Event.put()));
    EXPECT_EQ(2u, Object.References()) << "the event holds its value's object";
    MediaEventType Type = MEUnknown;
    HRESULT Status = S_OK;
    GUID Extended = MFMediaType_Audio;
    Event->GetType(&Type);
    Event->GetStatus(&Status);
    Event->GetExtendedType(&Extended);
    EXPECT_EQ(DWORD(MENewStream), Type);
    EXPECT_HR(E_FAIL, Status);
    EXPECT_EQ(GUID_NULL, Extended);
    PropVariant Read;
    ASSERT_HR(S_OK, Event->GetValue(Read.put()));
    EXPECT_EQ(&Object, Read->punkVal);
    Read.put();
    Event->SetUINT32(MF_EVENT_TOPOLOGY_STATUS, 100);
    EXPECT_EQ(100u, MFGetAttributeUINT32(Event.get(), MF_EVENT_TOPOLOGY_STATUS, 0)) << "an event is an attribute store";
    Event.reset();
    EXPECT_EQ(1u, Object.References());
}

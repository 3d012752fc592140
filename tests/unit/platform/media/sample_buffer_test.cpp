#include "media_test.h"

#include <cstdint>
#include <cstring>
#include <string>

using namespace MediaTest;

namespace
{
    ComRef<IMFMediaBuffer> BufferWith(const std::string& Text, DWORD MaxLength = 0)
    {
        ComRef<IMFMediaBuffer> Buffer;
        EXPECT_HR(S_OK, MFCreateMemoryBuffer(MaxLength ? MaxLength : DWORD(Text.size()), Buffer.Put()));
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

    ComRef<IMFSample> NewSample()
    {
        ComRef<IMFSample> Sample;
        EXPECT_HR(S_OK, MFCreateSample(Sample.Put()));
        return Sample;
    }
} // namespace

TEST(MemoryBuffer, LengthsAndNestedLocks)
{
    ComRef<IMFMediaBuffer> Buffer;
    ASSERT_HR(S_OK, MFCreateMemoryBuffer(100, Buffer.Put()));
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
    ComRef<IMFMediaBuffer> Buffer;
    ASSERT_HR(S_OK, MFCreateAlignedMemoryBuffer(10, 255, Buffer.Put()));
    BYTE* Data = nullptr;
    Buffer->Lock(&Data, nullptr, nullptr);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(Data) % 256);
    Buffer->Unlock();
    EXPECT_HR(E_INVALIDARG, MFCreateAlignedMemoryBuffer(10, 5, Buffer.Put())) << "an alignment of 6 bytes";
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
    EXPECT_TRUE(Sample.TryQuery<IMFAttributes>()) << "a sample is an attribute store";
    Sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    EXPECT_EQ(1u, MFGetAttributeUINT32(Sample.Get(), MFSampleExtension_CleanPoint, 0));
}

TEST(Sample, BuffersKeepTheirOrderAndTheirLengthsAddUp)
{
    auto Sample = NewSample();
    auto First = BufferWith("abc"), Second = BufferWith("de", 10), Third = BufferWith("f");
    Sample->AddBuffer(First.Get());
    Sample->AddBuffer(Second.Get());
    Sample->AddBuffer(Third.Get());
    DWORD Count = 0, Total = 0;
    Sample->GetBufferCount(&Count);
    Sample->GetTotalLength(&Total);
    EXPECT_EQ(3u, Count);
    EXPECT_EQ(6u, Total) << "the total counts current lengths, not capacities";

    ASSERT_HR(S_OK, Sample->RemoveBufferByIndex(1));
    ComRef<IMFMediaBuffer> Buffer;
    ASSERT_HR(S_OK, Sample->GetBufferByIndex(1, Buffer.Put()));
    EXPECT_EQ(Third, Buffer);
    EXPECT_HR(E_INVALIDARG, Sample->GetBufferByIndex(2, Buffer.Put()));
    Sample->RemoveAllBuffers();
    Sample->GetBufferCount(&Count);
    EXPECT_EQ(0u, Count);
}

TEST(Sample, ContiguousBufferJoinsSeveralBuffersAndReplacesThem)
{
    auto Sample = NewSample();
    auto Only = BufferWith("abc");
    Sample->AddBuffer(Only.Get());
    ComRef<IMFMediaBuffer> Contiguous;
    ASSERT_HR(S_OK, Sample->ConvertToContiguousBuffer(Contiguous.Put()));
    EXPECT_EQ(Only, Contiguous) << "a single buffer is already contiguous";

    Sample->AddBuffer(BufferWith("de", 8).Get());
    ASSERT_HR(S_OK, Sample->ConvertToContiguousBuffer(Contiguous.Put()));
    EXPECT_EQ("abcde", TextOf(Contiguous.Get()));
    DWORD Count = 0;
    Sample->GetBufferCount(&Count);
    EXPECT_EQ(1u, Count);
    ComRef<IMFMediaBuffer> Held;
    Sample->GetBufferByIndex(0, Held.Put());
    EXPECT_EQ(Contiguous, Held);
}

TEST(Sample, CopyToBufferNeedsRoomForEveryByte)
{
    auto Sample = NewSample();
    Sample->AddBuffer(BufferWith("abc").Get());
    Sample->AddBuffer(BufferWith("de").Get());
    auto Target = BufferWith("", 5);
    ASSERT_HR(S_OK, Sample->CopyToBuffer(Target.Get()));
    EXPECT_EQ("abcde", TextOf(Target.Get()));
    auto Small = BufferWith("", 4);
    EXPECT_HR(MF_E_BUFFERTOOSMALL, Sample->CopyToBuffer(Small.Get()));
}

TEST(Collection, ElementsKeepTheirPlaces)
{
    ComRef<IMFCollection> Collection;
    ASSERT_HR(S_OK, MFCreateCollection(Collection.Put()));
    auto A = NewSample(), B = NewSample(), C = NewSample();
    Collection->AddElement(A.Get());
    Collection->AddElement(C.Get());
    ASSERT_HR(S_OK, Collection->InsertElementAt(1, B.Get()));
    EXPECT_HR(E_INVALIDARG, Collection->InsertElementAt(4, B.Get()));
    DWORD Count = 0;
    Collection->GetElementCount(&Count);
    ASSERT_EQ(3u, Count);
    const IUnknown* Expected[] = {A.Get(), B.Get(), C.Get()};
    for (DWORD Index = 0; Index < 3; ++Index)
    {
        ComRef<IUnknown> Element;
        ASSERT_HR(S_OK, Collection->GetElement(Index, Element.Put()));
        EXPECT_EQ(Expected[Index], Element.Get()) << "element " << Index;
    }
    ComRef<IUnknown> Removed;
    ASSERT_HR(S_OK, Collection->RemoveElement(0, Removed.Put()));
    EXPECT_EQ(A.Get(), Removed.Get());
    EXPECT_HR(E_INVALIDARG, Collection->GetElement(2, Removed.Put()));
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
    ComRef<IMFMediaEvent> Event;
    ASSERT_HR(S_OK, MFCreateMediaEvent(MENewStream, GUID_NULL, E_FAIL, &Value, Event.Put()));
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
    EXPECT_EQ(100u, MFGetAttributeUINT32(Event.Get(), MF_EVENT_TOPOLOGY_STATUS, 0)) << "an event is an attribute store";
    Event.Reset();
    EXPECT_EQ(1u, Object.References());
}

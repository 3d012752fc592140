#include "media_test.h"

using namespace MediaTest;

namespace
{
    ComPtr<IMFMediaType> Type(const GUID& Major, const GUID& Subtype)
    {
        ComPtr<IMFMediaType> Result;
        EXPECT_HR(S_OK, MFCreateMediaType(Result.put()));
        Result->SetGUID(MF_MT_MAJOR_TYPE, Major);
        Result->SetGUID(MF_MT_SUBTYPE, Subtype);
        return Result;
    }

    ComPtr<IMFStreamDescriptor> Stream(DWORD Identifier, std::vector<ComPtr<IMFMediaType>> Types)
    {
        std::vector<IMFMediaType*> Pointers;
        for (auto& T : Types)
            Pointers.push_back(T.get());
        ComPtr<IMFStreamDescriptor> Descriptor;
        EXPECT_HR(S_OK, MFCreateStreamDescriptor(Identifier, DWORD(Pointers.size()), Pointers.data(), Descriptor.put()));
        return Descriptor;
    }

    ComPtr<IMFMediaTypeHandler> HandlerOf(IMFStreamDescriptor* Descriptor)
    {
        ComPtr<IMFMediaTypeHandler> Handler;
        EXPECT_HR(S_OK, Descriptor->GetMediaTypeHandler(Handler.put()));
        return Handler;
    }
} // namespace

TEST(StreamDescriptor, HandlerListsTheTypesAndHasNoCurrentTypeUntilOneIsSet)
{
    auto Nv12 = Type(MFMediaType_Video, MFVideoFormat_NV12);
    auto Argb = Type(MFMediaType_Video, MFVideoFormat_ARGB32);
    auto Descriptor = Stream(7, {Nv12, Argb});
    DWORD Identifier = 0;
    Descriptor->GetStreamIdentifier(&Identifier);
    EXPECT_EQ(7u, Identifier);

    auto Handler = HandlerOf(Descriptor.get());
    DWORD Count = 0;
    Handler->GetMediaTypeCount(&Count);
    EXPECT_EQ(2u, Count);
    ComPtr<IMFMediaType> Listed;
    ASSERT_HR(S_OK, Handler->GetMediaTypeByIndex(1, Listed.put()));
    EXPECT_EQ(Argb, Listed);
    EXPECT_HR(MF_E_NO_MORE_TYPES, Handler->GetMediaTypeByIndex(2, Listed.put()));

    ComPtr<IMFMediaType> Current;
    EXPECT_HR(MF_E_NOT_INITIALIZED, Handler->GetCurrentMediaType(Current.put()));
    ASSERT_HR(S_OK, Handler->SetCurrentMediaType(Argb.get()));
    ASSERT_HR(S_OK, HandlerOf(Descriptor.get())->GetCurrentMediaType(Current.put()));
    EXPECT_EQ(Argb, Current) << "the current type is the object that was set";
    GUID Major = GUID_NULL;
    Handler->GetMajorType(&Major);
    EXPECT_EQ(MFMediaType_Video, Major);
}

TEST(StreamDescriptor, HandlerSupportsTypesEqualToAListedOne)
{
    auto Descriptor = Stream(0, {Type(MFMediaType_Video, MFVideoFormat_NV12)});
    auto Handler = HandlerOf(Descriptor.get());
    EXPECT_HR(S_OK, Handler->IsMediaTypeSupported(Type(MFMediaType_Video, MFVideoFormat_NV12).get(), nullptr));
    EXPECT_HR(MF_E_INVALIDMEDIATYPE, Handler->IsMediaTypeSupported(Type(MFMediaType_Video, MFVideoFormat_H264).get(), nullptr));
    EXPECT_HR(MF_E_INVALIDMEDIATYPE, Handler->IsMediaTypeSupported(Type(MFMediaType_Audio, MFAudioFormat_PCM).get(), nullptr));
}

TEST(PresentationDescriptor, StreamsStartDeselectedAndFollowSelection)
{
    auto Video = Stream(0, {Type(MFMediaType_Video, MFVideoFormat_NV12)});
    auto Audio = Stream(1, {Type(MFMediaType_Audio, MFAudioFormat_Float)});
    IMFStreamDescriptor* Streams[] = {Video.get(), Audio.get()};
    ComPtr<IMFPresentationDescriptor> Presentation;
    ASSERT_HR(S_OK, MFCreatePresentationDescriptor(2, Streams, Presentation.put()));
    DWORD Count = 0;
    Presentation->GetStreamDescriptorCount(&Count);
    EXPECT_EQ(2u, Count);

    BOOL Selected = TRUE;
    ComPtr<IMFStreamDescriptor> Descriptor;
    ASSERT_HR(S_OK, Presentation->GetStreamDescriptorByIndex(1, &Selected, Descriptor.put()));
    EXPECT_FALSE(Selected);
    EXPECT_EQ(Audio, Descriptor);
    ASSERT_HR(S_OK, Presentation->SelectStream(1));
    Presentation->GetStreamDescriptorByIndex(1, &Selected, Descriptor.put());
    EXPECT_TRUE(Selected);
    Presentation->DeselectStream(1);
    Presentation->GetStreamDescriptorByIndex(1, &Selected, Descriptor.put());
    EXPECT_FALSE(Selected);
    EXPECT_HR(E_INVALIDARG, Presentation->SelectStream(2));
    EXPECT_HR(E_INVALIDARG, Presentation->GetStreamDescriptorByIndex(2, &Selected, Descriptor.put()));
}

TEST(PresentationDescriptor, CloneCopiesAttributesAndSelectionAndSharesTheStreams)
{
    auto Video = Stream(0, {Type(MFMediaType_Video, MFVideoFormat_NV12)});
    IMFStreamDescriptor* Streams[] = {Video.get()};
    ComPtr<IMFPresentationDescriptor> Original;
    MFCreatePresentationDescriptor(1, Streams, Original.put());
    Original->SetUINT64(MF_PD_DURATION, 1234);
    Original->SelectStream(0);

    ComPtr<IMFPresentationDescriptor> Clone;
    ASSERT_HR(S_OK, Original->Clone(Clone.put()));
    EXPECT_EQ(1234u, MFGetAttributeUINT64(Clone.get(), MF_PD_DURATION, 0));
    BOOL Selected = FALSE;
    ComPtr<IMFStreamDescriptor> Shared;
    Clone->GetStreamDescriptorByIndex(0, &Selected, Shared.put());
    EXPECT_TRUE(Selected);
    EXPECT_EQ(Video, Shared) << "a clone shares the stream descriptors";

    Clone->DeselectStream(0);
    Clone->SetUINT64(MF_PD_DURATION, 1);
    Original->GetStreamDescriptorByIndex(0, &Selected, Shared.put());
    EXPECT_TRUE(Selected) << "the clone's selection is its own";
    EXPECT_EQ(1234u, MFGetAttributeUINT64(Original.get(), MF_PD_DURATION, 0)) << "the clone's attributes are its own";
}

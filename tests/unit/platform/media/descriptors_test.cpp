#include "media_test.h"

using namespace MediaTest;

namespace
{
    ComRef<IMFMediaType> Type(const GUID& Major, const GUID& Subtype)
    {
        ComRef<IMFMediaType> Result;
        EXPECT_HR(S_OK, MFCreateMediaType(Result.Put()));
        Result->SetGUID(MF_MT_MAJOR_TYPE, Major);
        Result->SetGUID(MF_MT_SUBTYPE, Subtype);
        return Result;
    }

    ComRef<IMFStreamDescriptor> Stream(DWORD Identifier, std::vector<ComRef<IMFMediaType>> Types)
    {
        std::vector<IMFMediaType*> Pointers;
        for (auto& T : Types)
            Pointers.push_back(T.Get());
        ComRef<IMFStreamDescriptor> Descriptor;
        EXPECT_HR(S_OK, MFCreateStreamDescriptor(Identifier, DWORD(Pointers.size()), Pointers.data(), Descriptor.Put()));
        return Descriptor;
    }

    ComRef<IMFMediaTypeHandler> HandlerOf(IMFStreamDescriptor* Descriptor)
    {
        ComRef<IMFMediaTypeHandler> Handler;
        EXPECT_HR(S_OK, Descriptor->GetMediaTypeHandler(Handler.Put()));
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

    auto Handler = HandlerOf(Descriptor.Get());
    DWORD Count = 0;
    Handler->GetMediaTypeCount(&Count);
    EXPECT_EQ(2u, Count);
    ComRef<IMFMediaType> Listed;
    ASSERT_HR(S_OK, Handler->GetMediaTypeByIndex(1, Listed.Put()));
    EXPECT_EQ(Argb, Listed);
    EXPECT_HR(MF_E_NO_MORE_TYPES, Handler->GetMediaTypeByIndex(2, Listed.Put()));

    ComRef<IMFMediaType> Current;
    EXPECT_HR(MF_E_NOT_INITIALIZED, Handler->GetCurrentMediaType(Current.Put()));
    ASSERT_HR(S_OK, Handler->SetCurrentMediaType(Argb.Get()));
    ASSERT_HR(S_OK, HandlerOf(Descriptor.Get())->GetCurrentMediaType(Current.Put()));
    EXPECT_EQ(Argb, Current) << "the current type is the object that was set";
    GUID Major = GUID_NULL;
    Handler->GetMajorType(&Major);
    EXPECT_EQ(MFMediaType_Video, Major);
}

TEST(StreamDescriptor, HandlerSupportsTypesEqualToAListedOne)
{
    auto Descriptor = Stream(0, {Type(MFMediaType_Video, MFVideoFormat_NV12)});
    auto Handler = HandlerOf(Descriptor.Get());
    EXPECT_HR(S_OK, Handler->IsMediaTypeSupported(Type(MFMediaType_Video, MFVideoFormat_NV12).Get(), nullptr));
    EXPECT_HR(MF_E_INVALIDMEDIATYPE, Handler->IsMediaTypeSupported(Type(MFMediaType_Video, MFVideoFormat_H264).Get(), nullptr));
    EXPECT_HR(MF_E_INVALIDMEDIATYPE, Handler->IsMediaTypeSupported(Type(MFMediaType_Audio, MFAudioFormat_PCM).Get(), nullptr));
}

TEST(PresentationDescriptor, StreamsStartDeselectedAndFollowSelection)
{
    auto Video = Stream(0, {Type(MFMediaType_Video, MFVideoFormat_NV12)});
    auto Audio = Stream(1, {Type(MFMediaType_Audio, MFAudioFormat_Float)});
    IMFStreamDescriptor* Streams[] = {Video.Get(), Audio.Get()};
    ComRef<IMFPresentationDescriptor> Presentation;
    ASSERT_HR(S_OK, MFCreatePresentationDescriptor(2, Streams, Presentation.Put()));
    DWORD Count = 0;
    Presentation->GetStreamDescriptorCount(&Count);
    EXPECT_EQ(2u, Count);

    BOOL Selected = TRUE;
    ComRef<IMFStreamDescriptor> Descriptor;
    ASSERT_HR(S_OK, Presentation->GetStreamDescriptorByIndex(1, &Selected, Descriptor.Put()));
    EXPECT_FALSE(Selected);
    EXPECT_EQ(Audio, Descriptor);
    ASSERT_HR(S_OK, Presentation->SelectStream(1));
    Presentation->GetStreamDescriptorByIndex(1, &Selected, Descriptor.Put());
    EXPECT_TRUE(Selected);
    Presentation->DeselectStream(1);
    Presentation->GetStreamDescriptorByIndex(1, &Selected, Descriptor.Put());
    EXPECT_FALSE(Selected);
    EXPECT_HR(E_INVALIDARG, Presentation->SelectStream(2));
    EXPECT_HR(E_INVALIDARG, Presentation->GetStreamDescriptorByIndex(2, &Selected, Descriptor.Put()));
}

TEST(PresentationDescriptor, CloneCopiesAttributesAndSelectionAndSharesTheStreams)
{
    auto Video = Stream(0, {Type(MFMediaType_Video, MFVideoFormat_NV12)});
    IMFStreamDescriptor* Streams[] = {Video.Get()};
    ComRef<IMFPresentationDescriptor> Original;
    MFCreatePresentationDescriptor(1, Streams, Original.Put());
    Original->SetUINT64(MF_PD_DURATION, 1234);
    Original->SelectStream(0);

    ComRef<IMFPresentationDescriptor> Clone;
    ASSERT_HR(S_OK, Original->Clone(Clone.Put()));
    EXPECT_EQ(1234u, MFGetAttributeUINT64(Clone.Get(), MF_PD_DURATION, 0));
    BOOL Selected = FALSE;
    ComRef<IMFStreamDescriptor> Shared;
    Clone->GetStreamDescriptorByIndex(0, &Selected, Shared.Put());
    EXPECT_TRUE(Selected);
    EXPECT_EQ(Video, Shared) << "a clone shares the stream descriptors";

    Clone->DeselectStream(0);
    Clone->SetUINT64(MF_PD_DURATION, 1);
    Original->GetStreamDescriptorByIndex(0, &Selected, Shared.Put());
    EXPECT_TRUE(Selected) << "the clone's selection is its own";
    EXPECT_EQ(1234u, MFGetAttributeUINT64(Original.Get(), MF_PD_DURATION, 0)) << "the clone's attributes are its own";
}

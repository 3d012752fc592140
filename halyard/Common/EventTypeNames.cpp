#include "EventTypeNames.h"

#include "Trace.h"

#define EVENT_TYPE_NAME(Type) EventTypeNameEntry{Type, #Type}
#define VARIANT_TYPE_NAME(Type) VariantTypeNameEntry{Type, #Type}

namespace
{
    const char* FindVariantTypeName(std::span<const VariantTypeNameEntry> Table, unsigned Type)
    {
        for (const VariantTypeNameEntry& Entry : Table)
            if (Entry.Type == Type)
                return Entry.Name;
        return nullptr;
    }

    std::string VariantTypeText(unsigned Type)
    {
        if (const char* Name = FindVariantTypeName(VariantTypeNames(), Type))
            return Name;
        return FormatNarrowText("0x%X", Type);
    }
} // namespace

std::span<const EventTypeNameEntry> EventTypeNames()
{
    static const EventTypeNameEntry Table[] = {
        EVENT_TYPE_NAME(MEUnknown),
        EVENT_TYPE_NAME(MEError),
        EVENT_TYPE_NAME(MEExtendedType),
        EVENT_TYPE_NAME(MENonFatalError),
        EVENT_TYPE_NAME(MEGenericV1Anchor),
        EVENT_TYPE_NAME(MESessionUnknown),
        EVENT_TYPE_NAME(MESessionTopologySet),
        EVENT_TYPE_NAME(MESessionTopologiesCleared),
        EVENT_TYPE_NAME(MESessionStarted),
        EVENT_TYPE_NAME(MESessionPaused),
        EVENT_TYPE_NAME(MESessionStopped),
        EVENT_TYPE_NAME(MESessionClosed),
        EVENT_TYPE_NAME(MESessionEnded),
        EVENT_TYPE_NAME(MESessionRateChanged),
        EVENT_TYPE_NAME(MESessionScrubSampleComplete),
        EVENT_TYPE_NAME(MESessionCapabilitiesChanged),
        EVENT_TYPE_NAME(MESessionTopologyStatus),
        EVENT_TYPE_NAME(MESessionNotifyPresentationTime),
        EVENT_TYPE_NAME(MENewPresentation),
        EVENT_TYPE_NAME(MELicenseAcquisitionStart),
        EVENT_TYPE_NAME(MELicenseAcquisitionCompleted),
        EVENT_TYPE_NAME(MEIndividualizationStart),
        EVENT_TYPE_NAME(MEIndividualizationCompleted),
        EVENT_TYPE_NAME(MEEnablerProgress),
        EVENT_TYPE_NAME(MEEnablerCompleted),
        EVENT_TYPE_NAME(MEPolicyError),
        EVENT_TYPE_NAME(MEPolicyReport),
        EVENT_TYPE_NAME(MEBufferingStarted),
        EVENT_TYPE_NAME(MEBufferingStopped),
        EVENT_TYPE_NAME(MEConnectStart),
        EVENT_TYPE_NAME(MEConnectEnd),
        EVENT_TYPE_NAME(MEReconnectStart),
        EVENT_TYPE_NAME(MEReconnectEnd),
        EVENT_TYPE_NAME(MERendererEvent),
        EVENT_TYPE_NAME(MESessionStreamSinkFormatChanged),
        EVENT_TYPE_NAME(MESessionV1Anchor),
        EVENT_TYPE_NAME(MESourceUnknown),
        EVENT_TYPE_NAME(MESourceStarted),
        EVENT_TYPE_NAME(MEStreamStarted),
        EVENT_TYPE_NAME(MESourceSeeked),
        EVENT_TYPE_NAME(MEStreamSeeked),
        EVENT_TYPE_NAME(MENewStream),
        EVENT_TYPE_NAME(MEUpdatedStream),
        EVENT_TYPE_NAME(MESourceStopped),
        EVENT_TYPE_NAME(MEStreamStopped),
        EVENT_TYPE_NAME(MESourcePaused),
        EVENT_TYPE_NAME(MEStreamPaused),
        EVENT_TYPE_NAME(MEEndOfPresentation),
        EVENT_TYPE_NAME(MEEndOfStream),
        EVENT_TYPE_NAME(MEMediaSample),
        EVENT_TYPE_NAME(MEStreamTick),
        EVENT_TYPE_NAME(MEStreamThinMode),
        EVENT_TYPE_NAME(MEStreamFormatChanged),
        EVENT_TYPE_NAME(MESourceRateChanged),
        EVENT_TYPE_NAME(MEEndOfPresentationSegment),
        EVENT_TYPE_NAME(MESourceCharacteristicsChanged),
        EVENT_TYPE_NAME(MESourceRateChangeRequested),
        EVENT_TYPE_NAME(MESourceMetadataChanged),
        EVENT_TYPE_NAME(MESequencerSourceTopologyUpdated),
        EVENT_TYPE_NAME(MESourceV1Anchor),
        EVENT_TYPE_NAME(MESinkUnknown),
        EVENT_TYPE_NAME(MEStreamSinkStarted),
        EVENT_TYPE_NAME(MEStreamSinkStopped),
        EVENT_TYPE_NAME(MEStreamSinkPaused),
        EVENT_TYPE_NAME(MEStreamSinkRateChanged),
        EVENT_TYPE_NAME(MEStreamSinkRequestSample),
        EVENT_TYPE_NAME(MEStreamSinkMarker),
        EVENT_TYPE_NAME(MEStreamSinkPrerolled),
        EVENT_TYPE_NAME(MEStreamSinkScrubSampleComplete),
        EVENT_TYPE_NAME(MEStreamSinkFormatChanged),
        EVENT_TYPE_NAME(MEStreamSinkDeviceChanged),
        EVENT_TYPE_NAME(MEQualityNotify),
        EVENT_TYPE_NAME(MESinkInvalidated),
        EVENT_TYPE_NAME(MEAudioSessionNameChanged),
        EVENT_TYPE_NAME(MEAudioSessionVolumeChanged),
        EVENT_TYPE_NAME(MEAudioSessionDeviceRemoved),
        EVENT_TYPE_NAME(MEAudioSessionServerShutdown),
        EVENT_TYPE_NAME(MEAudioSessionGroupingParamChanged),
        EVENT_TYPE_NAME(MEAudioSessionIconChanged),
        EVENT_TYPE_NAME(MEAudioSessionFormatChanged),
        EVENT_TYPE_NAME(MEAudioSessionDisconnected),
        EVENT_TYPE_NAME(MEAudioSessionExclusiveModeOverride),
        EVENT_TYPE_NAME(MESinkV1Anchor),
        EVENT_TYPE_NAME(MECaptureAudioSessionVolumeChanged),
        EVENT_TYPE_NAME(MECaptureAudioSessionDeviceRemoved),
        EVENT_TYPE_NAME(MECaptureAudioSessionFormatChanged),
        EVENT_TYPE_NAME(MECaptureAudioSessionDisconnected),
        EVENT_TYPE_NAME(MECaptureAudioSessionExclusiveModeOverride),
        EVENT_TYPE_NAME(MECaptureAudioSessionServerShutdown),
        EVENT_TYPE_NAME(MESinkV2Anchor),
        EVENT_TYPE_NAME(METrustUnknown),
        EVENT_TYPE_NAME(MEPolicyChanged),
        EVENT_TYPE_NAME(MEContentProtectionMessage),
        EVENT_TYPE_NAME(MEPolicySet),
        EVENT_TYPE_NAME(METrustV1Anchor),
        EVENT_TYPE_NAME(MEWMDRMLicenseBackupCompleted),
        EVENT_TYPE_NAME(MEWMDRMLicenseBackupProgress),
        EVENT_TYPE_NAME(MEWMDRMLicenseRestoreCompleted),
        EVENT_TYPE_NAME(MEWMDRMLicenseRestoreProgress),
        EVENT_TYPE_NAME(MEWMDRMLicenseAcquisitionCompleted),
        EVENT_TYPE_NAME(MEWMDRMIndividualizationCompleted),
        EVENT_TYPE_NAME(MEWMDRMIndividualizationProgress),
        EVENT_TYPE_NAME(MEWMDRMProximityCompleted),
        EVENT_TYPE_NAME(MEWMDRMLicenseStoreCleaned),
        EVENT_TYPE_NAME(MEWMDRMRevocationDownloadCompleted),
        EVENT_TYPE_NAME(MEWMDRMV1Anchor),
        EVENT_TYPE_NAME(METransformUnknown),
        EVENT_TYPE_NAME(METransformNeedInput),
        EVENT_TYPE_NAME(METransformHaveOutput),
        EVENT_TYPE_NAME(METransformDrainComplete),
        EVENT_TYPE_NAME(METransformMarker),
        EVENT_TYPE_NAME(METransformInputStreamStateChanged),
        EVENT_TYPE_NAME(MEByteStreamCharacteristicsChanged),
        EVENT_TYPE_NAME(MEVideoCaptureDeviceRemoved),
        EVENT_TYPE_NAME(MEVideoCaptureDevicePreempted),
        EVENT_TYPE_NAME(MEStreamSinkFormatInvalidated),
        EVENT_TYPE_NAME(MEEncodingParameters),
        EVENT_TYPE_NAME(MEContentProtectionMetadata),
    };
    return Table;
}

std::span<const VariantTypeNameEntry> VariantTypeNames()
{
    static const VariantTypeNameEntry Table[] = {
        VARIANT_TYPE_NAME(VT_EMPTY),
        VARIANT_TYPE_NAME(VT_NULL),
        VARIANT_TYPE_NAME(VT_I2),
        VARIANT_TYPE_NAME(VT_I4),
        VARIANT_TYPE_NAME(VT_R4),
        VARIANT_TYPE_NAME(VT_R8),
        VARIANT_TYPE_NAME(VT_CY),
        VARIANT_TYPE_NAME(VT_DATE),
        VARIANT_TYPE_NAME(VT_BSTR),
        VARIANT_TYPE_NAME(VT_DISPATCH),
        VARIANT_TYPE_NAME(VT_ERROR),
        VARIANT_TYPE_NAME(VT_BOOL),
        VARIANT_TYPE_NAME(VT_VARIANT),
        VARIANT_TYPE_NAME(VT_UNKNOWN),
        VARIANT_TYPE_NAME(VT_DECIMAL),
        VARIANT_TYPE_NAME(VT_I1),
        VARIANT_TYPE_NAME(VT_UI1),
        VARIANT_TYPE_NAME(VT_UI2),
        VARIANT_TYPE_NAME(VT_UI4),
        VARIANT_TYPE_NAME(VT_I8),
        VARIANT_TYPE_NAME(VT_UI8),
        VARIANT_TYPE_NAME(VT_INT),
        VARIANT_TYPE_NAME(VT_UINT),
        VARIANT_TYPE_NAME(VT_VOID),
        VARIANT_TYPE_NAME(VT_HRESULT),
        VARIANT_TYPE_NAME(VT_PTR),
        VARIANT_TYPE_NAME(VT_SAFEARRAY),
        VARIANT_TYPE_NAME(VT_CARRAY),
        VARIANT_TYPE_NAME(VT_USERDEFINED),
        VARIANT_TYPE_NAME(VT_LPSTR),
        VARIANT_TYPE_NAME(VT_LPWSTR),
        VARIANT_TYPE_NAME(VT_RECORD),
        VARIANT_TYPE_NAME(VT_INT_PTR),
        VARIANT_TYPE_NAME(VT_UINT_PTR),
        VARIANT_TYPE_NAME(VT_FILETIME),
        VARIANT_TYPE_NAME(VT_BLOB),
        VARIANT_TYPE_NAME(VT_STREAM),
        VARIANT_TYPE_NAME(VT_STORAGE),
        VARIANT_TYPE_NAME(VT_STREAMED_OBJECT),
        VARIANT_TYPE_NAME(VT_STORED_OBJECT),
        VARIANT_TYPE_NAME(VT_BLOB_OBJECT),
        VARIANT_TYPE_NAME(VT_CF),
        VARIANT_TYPE_NAME(VT_CLSID),
        VARIANT_TYPE_NAME(VT_VERSIONED_STREAM),
    };
    return Table;
}

std::span<const VariantTypeNameEntry> VariantTypeModifierNames()
{
    static const VariantTypeNameEntry Table[] = {
        VARIANT_TYPE_NAME(VT_VECTOR),
        VARIANT_TYPE_NAME(VT_ARRAY),
        VARIANT_TYPE_NAME(VT_BYREF),
    };
    return Table;
}

std::string EventTypeName(MediaEventType Type)
{
    for (const EventTypeNameEntry& Entry : EventTypeNames())
        if (Entry.Type == Type)
            return Entry.Name;
    return FormatNarrowText("0x%X", static_cast<unsigned>(Type));
}

std::string VariantTypeName(VARTYPE Type)
{
    constexpr unsigned ModifierBits = VT_VECTOR | VT_ARRAY | VT_BYREF;
    const unsigned Modifiers = Type & ModifierBits;
    if (!Modifiers)
        return VariantTypeText(Type);
    std::string Text;
    unsigned Named = 0;
    for (const VariantTypeNameEntry& Entry : VariantTypeModifierNames())
        if (Modifiers & Entry.Type)
        {
            Text += Text.empty() ? "" : " | ";
            Text += Entry.Name;
            Named |= Entry.Type;
        }
    if (const unsigned Other = Modifiers & ~Named)
        Text += (Text.empty() ? "" : " | ") + FormatNarrowText("0x%X", Other);
    // The base type keeps the reserved bit (0x8000) and loses the modifiers.
    return Text + " | " + VariantTypeText(Type & ~ModifierBits & 0xFFFF);
}

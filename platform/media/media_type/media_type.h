// The stand-in's media type: an attribute store that answers IMFMediaType and, for audio,
// IMFAudioMediaType.
#pragma once

#include "com/com_ref.h"
#include "media/attributes/attributes_t.h"
#include "media/object.h"

#include <mfapi.h>

#include <mutex>
#include <vector>

namespace Standin::Media
{
    class MediaType final : public ObjectT<MediaType, AttributesT<IMFAudioMediaType>>
    {
    public:
        void* FindInterface(REFIID Iid) { return QueryFor<IMFAudioMediaType, IMFMediaType, IMFAttributes>(this, Iid); }

        HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override;
        HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) override;
        HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) override;
        HRESULT STDMETHODCALLTYPE GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation) override;
        HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) override;
        const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override;

    private:
        std::mutex m_FormatMutex;
        std::vector<BYTE> m_AudioFormat; // the last format GetAudioFormat handed out
    };
} // namespace Standin::Media

// Wave formats. Both structures are packed to one byte, as the platform declares them.
#pragma once

#include <wtypes.h>

// A format tag is the first field of its audio subtype GUID. The extensible tag has no
// subtype; its number is the documented one, not taken from the platform value tables.
#define WAVE_FORMAT_PCM ((WORD)KSDATAFORMAT_SUBTYPE_PCM.Data1)
#define WAVE_FORMAT_IEEE_FLOAT ((WORD)KSDATAFORMAT_SUBTYPE_IEEE_FLOAT.Data1)
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

#pragma pack(push, 1)
typedef struct tWAVEFORMATEX
{
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
} WAVEFORMATEX, *PWAVEFORMATEX, *LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;

typedef struct
{
    WAVEFORMATEX Format;
    union
    {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
} WAVEFORMATEXTENSIBLE, *PWAVEFORMATEXTENSIBLE;
#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == STANDIN_SIZEOF_WAVEFORMATEX, "WAVEFORMATEX must have the platform's size");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == STANDIN_SIZEOF_WAVEFORMATEXTENSIBLE,
              "WAVEFORMATEXTENSIBLE must have the platform's size");

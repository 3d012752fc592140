// The functions of FFmpeg's libraries that the stand-in calls, loaded with them on the first
// call (kernel/modules/deferred_library.h): a process that records nothing never loads them.
#include "kernel/modules/deferred_library.h"

// FFmpeg's headers are plain C and don't declare C linkage themselves. Without this block the
// compiler would give the functions C++ names. The definitions below repeat the headers'
// declarations and so take on their C linkage, which lets code elsewhere that includes the same
// headers in this way link to them by their plain names. Including the headers also makes the
// compiler compare each definition with the real declaration, so a wrong return type is an error
// here and not a bad call at run time.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstdarg>

namespace
{
    // Each made on first use: a static constructor elsewhere may call a function first.
    Standin::DeferredLibrary& Avcodec()
    {
        // A static local is initialised when control first reaches it, and C++ makes other threads
        // wait while that happens, so concurrent first calls still end up with one object. The
        // soname has to name the major version that the included headers describe: callers are
        // compiled against the layout of structures such as AVPacket and AVCodecContext, which may
        // change between major versions.
        static Standin::DeferredLibrary Library(STANDIN_SONAME_AVCODEC);
        // The same object is returned on each call, so the libavcodec functions listed below share
        // one library object and don't each make their own.
        return Library;
    }
    // Each library has its own accessor, and the first argument of a STANDIN_DEFERRED_FUNCTION
    // line chooses it. A new function belongs under the library that exports it: av_write_frame is
    // libavformat's, for example, although its name has the same av_ prefix as many functions of
    // libavutil and libavcodec.
    Standin::DeferredLibrary& Avformat()
    {
        // Separate from the other three, so a first call into libavformat makes this object
        // without making those. FFmpeg's libavformat is itself linked against libavcodec and
        // libavutil, so the sonames used here should come from one FFmpeg release; otherwise two
        // versions of a library could end up in the process.
        static Standin::DeferredLibrary Library(STANDIN_SONAME_AVFORMAT);
        return Library;
    }
    // Serves the helpers that the other libraries' callers need too: frames, dictionaries, channel
    // layouts, options and memory. Memory from av_malloc has to be given back with av_free or
    // av_freep, and those go through this same accessor, so allocation and release meet in one
    // library.
    Standin::DeferredLibrary& Avutil()
    {
        // As a static at namespace scope this could still be unconstructed when a constructor in
        // another source file calls in, because C++ sets no order of initialisation between source
        // files.
        static Standin::DeferredLibrary Library(STANDIN_SONAME_AVUTIL);
        return Library;
    }
    // Used for sample conversion. The SwrContext that swr_alloc_set_opts2 sets up is handed on to
    // swr_init, swr_convert and swr_free, which is why these must resolve to the same library.
    Standin::DeferredLibrary& Swresample()
    {
        // The object is made by whichever of the swr_ functions is called first; a process that
        // never converts samples doesn't reach this line.
        static Standin::DeferredLibrary Library(STANDIN_SONAME_SWRESAMPLE);
        return Library;
    }

    using BufferFree = void (*)(void*, uint8_t*);
    using LogCallback = void (*)(void*, int, const char*, va_list);
    using PacketCallback = int (*)(void*, uint8_t*, int);
    using SeekCallback = int64_t (*)(void*, int64_t, int);
} // namespace

// libavcodec
STANDIN_DEFERRED_FUNCTION(Avcodec(), int, av_new_packet, (AVPacket* Packet, int Size), (Packet, Size))
STANDIN_DEFERRED_FUNCTION(Avcodec(), AVPacket*, av_packet_alloc, (void), ())
STANDIN_DEFERRED_FUNCTION(Avcodec(), void, av_packet_free, (AVPacket** Packet), (Packet))
STANDIN_DEFERRED_FUNCTION(Avcodec(), void, av_packet_rescale_ts, (AVPacket* Packet, AVRational From, AVRational To), (Packet, From, To))
STANDIN_DEFERRED_FUNCTION(Avcodec(), void, av_packet_unref, (AVPacket* Packet), (Packet))
STANDIN_DEFERRED_FUNCTION(Avcodec(), AVCodecContext*, avcodec_alloc_context3, (const AVCodec* Codec), (Codec))
STANDIN_DEFERRED_FUNCTION(Avcodec(), const AVCodec*, avcodec_find_encoder, (enum AVCodecID Id), (Id))
STANDIN_DEFERRED_FUNCTION(Avcodec(), const AVCodec*, avcodec_find_encoder_by_name, (const char* Name), (Name))
STANDIN_DEFERRED_FUNCTION(Avcodec(), void, avcodec_free_context, (AVCodecContext** Context), (Context))
STANDIN_DEFERRED_FUNCTION(Avcodec(), int, avcodec_open2, (AVCodecContext* Context, const AVCodec* Codec, AVDictionary** Options),
                          (Context, Codec, Options))
STANDIN_DEFERRED_FUNCTION(Avcodec(), int, avcodec_receive_packet, (AVCodecContext* Context, AVPacket* Packet), (Context, Packet))
STANDIN_DEFERRED_FUNCTION(Avcodec(), int, avcodec_send_frame, (AVCodecContext* Context, const AVFrame* Frame), (Context, Frame))

// libavformat
STANDIN_DEFERRED_FUNCTION(Avformat(), int, av_write_frame, (AVFormatContext* Context, AVPacket* Packet), (Context, Packet))
STANDIN_DEFERRED_FUNCTION(Avformat(), int, av_write_trailer, (AVFormatContext* Context), (Context))
STANDIN_DEFERRED_FUNCTION(Avformat(), int, avformat_alloc_output_context2,
                          (AVFormatContext** Context, const AVOutputFormat* Format, const char* FormatName, const char* FileName),
                          (Context, Format, FormatName, FileName))
STANDIN_DEFERRED_FUNCTION(Avformat(), void, avformat_free_context, (AVFormatContext* Context), (Context))
STANDIN_DEFERRED_FUNCTION(Avformat(), AVStream*, avformat_new_stream, (AVFormatContext* Context, const AVCodec* Codec), (Context, Codec))
STANDIN_DEFERRED_FUNCTION(Avformat(), int, avformat_write_header, (AVFormatContext* Context, AVDictionary** Options), (Context, Options))
STANDIN_DEFERRED_FUNCTION(Avformat(), AVIOContext*, avio_alloc_context,
                          (unsigned char* Buffer, int Size, int Writable, void* Opaque, PacketCallback Read, PacketCallback Write,
                           SeekCallback Seek),
                          (Buffer, Size, Writable, Opaque, Read, Write, Seek))
STANDIN_DEFERRED_FUNCTION(Avformat(), void, avio_context_free, (AVIOContext** Context), (Context))
STANDIN_DEFERRED_FUNCTION(Avformat(), void, avio_flush, (AVIOContext* Context), (Context))

// libavutil
STANDIN_DEFERRED_FUNCTION(Avutil(), AVBufferRef*, av_buffer_create,
                          (uint8_t* Data, size_t Size, BufferFree Free, void* Opaque, int Flags), (Data, Size, Free, Opaque, Flags))
STANDIN_DEFERRED_FUNCTION(Avutil(), int, av_channel_layout_copy, (AVChannelLayout* To, const AVChannelLayout* From), (To, From))
STANDIN_DEFERRED_FUNCTION(Avutil(), void, av_channel_layout_default, (AVChannelLayout* Layout, int Channels), (Layout, Channels))
STANDIN_DEFERRED_FUNCTION(Avutil(), void, av_channel_layout_uninit, (AVChannelLayout* Layout), (Layout))
STANDIN_DEFERRED_FUNCTION(Avutil(), void, av_dict_free, (AVDictionary** Dictionary), (Dictionary))
STANDIN_DEFERRED_FUNCTION(Avutil(), int, av_dict_set, (AVDictionary** Dictionary, const char* Key, const char* Value, int Flags),
                          (Dictionary, Key, Value, Flags))
STANDIN_DEFERRED_FUNCTION(Avutil(), AVFrame*, av_frame_alloc, (void), ())
STANDIN_DEFERRED_FUNCTION(Avutil(), void, av_frame_free, (AVFrame** Frame), (Frame))
STANDIN_DEFERRED_FUNCTION(Avutil(), int, av_frame_get_buffer, (AVFrame* Frame, int Align), (Frame, Align))
STANDIN_DEFERRED_FUNCTION(Avutil(), void, av_frame_unref, (AVFrame* Frame), (Frame))
STANDIN_DEFERRED_FUNCTION(Avutil(), void, av_free, (void* Pointer), (Pointer))
STANDIN_DEFERRED_FUNCTION(Avutil(), void, av_freep, (void* Pointer), (Pointer))
STANDIN_DEFERRED_FUNCTION(Avutil(), int, av_log_format_line2,
                          (void* Object, int Level, const char* Format, va_list Arguments, char* Line, int LineSize, int* PrintPrefix),
                          (Object, Level, Format, Arguments, Line, LineSize, PrintPrefix))
STANDIN_DEFERRED_FUNCTION(Avutil(), void, av_log_set_callback, (LogCallback Callback), (Callback))
STANDIN_DEFERRED_FUNCTION(Avutil(), void*, av_malloc, (size_t Size), (Size))
STANDIN_DEFERRED_FUNCTION(Avutil(), void*, av_mallocz, (size_t Size), (Size))
STANDIN_DEFERRED_FUNCTION(Avutil(), int, av_opt_set, (void* Object, const char* Name, const char* Value, int Flags), (Object, Name, Value, Flags))
STANDIN_DEFERRED_FUNCTION(Avutil(), int64_t, av_rescale_rnd, (int64_t A, int64_t B, int64_t C, enum AVRounding Rounding), (A, B, C, Rounding))
STANDIN_DEFERRED_FUNCTION(Avutil(), int, av_strerror, (int Error, char* Text, size_t Size), (Error, Text, Size))

// libswresample
STANDIN_DEFERRED_FUNCTION(Swresample(), int, swr_alloc_set_opts2,
                          (struct SwrContext** Context, AVChannelLayout* OutLayout, enum AVSampleFormat OutFormat, int OutRate,
                           AVChannelLayout* InLayout, enum AVSampleFormat InFormat, int InRate, int LogOffset, void* LogContext),
                          (Context, OutLayout, OutFormat, OutRate, InLayout, InFormat, InRate, LogOffset, LogContext))
STANDIN_DEFERRED_FUNCTION(Swresample(), int, swr_convert,
                          (struct SwrContext* Context, uint8_t** Out, int OutCount, const uint8_t** In, int InCount),
                          (Context, Out, OutCount, In, InCount))
STANDIN_DEFERRED_FUNCTION(Swresample(), void, swr_free, (struct SwrContext** Context), (Context))
STANDIN_DEFERRED_FUNCTION(Swresample(), int64_t, swr_get_delay, (struct SwrContext* Context, int64_t Base), (Context, Base))
STANDIN_DEFERRED_FUNCTION(Swresample(), int, swr_get_out_samples, (struct SwrContext* Context, int InSamples), (Context, InSamples))
STANDIN_DEFERRED_FUNCTION(Swresample(), int, swr_init, (struct SwrContext* Context), (Context))

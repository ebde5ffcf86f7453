// Owning wrappers for every library handle the engine, the probe and the player hold.
// Each is a std::unique_ptr whose deleter is the library's own release call, so a
// handle is freed exactly once, by whoever holds it last, on every path out.
//
// Outside this header nobody calls a release function of the libraries by hand, except
// where a library call takes the ownership of a handle (said at each such place).
//
// Threads: a wrapper belongs to whoever owns the handle; none of them locks.
#pragma once

#include <cstdio>
#include <memory>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "runtime/MediaIO.h"

namespace qv {

namespace handle_release {

// An input for OpenInputByName: once opened, closed with its demuxer and our I/O
// context; a context that never opened is only freed.
struct InputFormat {
    void operator()(AVFormatContext* context) const
    {
        if (context->iformat)
            CloseInput(&context);
        else
            avformat_free_context(context);
    }
};
// A muxer: its file (when the format writes one) is closed, then the context freed.
struct OutputFormat {
    void operator()(AVFormatContext* context) const
    {
        if (context->oformat && !(context->oformat->flags & AVFMT_NOFILE))
            CloseOutputIO(context);
        avformat_free_context(context);
    }
};
// A bare context of avformat_alloc_context that never opened a file (option sets).
struct FormatContext {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
struct CodecContext {
    void operator()(AVCodecContext* context) const
    {
        // The two-pass statistics given to an encoder are ours to free, not the library's.
        av_freep(&context->stats_in);
        avcodec_free_context(&context);
    }
};
struct Frame {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct Packet {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct Scaler {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct Resampler {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FilterGraph {
    void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct FilterInOut {
    void operator()(AVFilterInOut* list) const { avfilter_inout_free(&list); }
};
struct AudioFifo {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
struct Parser {
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
struct BitstreamFilter {
    void operator()(AVBSFContext* context) const { av_bsf_free(&context); }
};
// Memory the libraries allocated for us (av_malloc, av_strdup, av_opt_get ...).
struct Memory {
    void operator()(void* memory) const { av_free(memory); }
};
// A decoded subtitle: its rectangles and texts, then the record itself.
struct Subtitle {
    void operator()(AVSubtitle* subtitle) const
    {
        avsubtitle_free(subtitle);
        delete subtitle;
    }
};
struct StdioFile {
    void operator()(FILE* file) const { std::fclose(file); }
};

} // namespace handle_release

using TInputFormatPtr = std::unique_ptr<AVFormatContext, handle_release::InputFormat>;
using TOutputFormatPtr = std::unique_ptr<AVFormatContext, handle_release::OutputFormat>;
using TFormatContextPtr = std::unique_ptr<AVFormatContext, handle_release::FormatContext>;
using TCodecContextPtr = std::unique_ptr<AVCodecContext, handle_release::CodecContext>;
using TFramePtr = std::unique_ptr<AVFrame, handle_release::Frame>;
using TPacketPtr = std::unique_ptr<AVPacket, handle_release::Packet>;
using TScalerPtr = std::unique_ptr<SwsContext, handle_release::Scaler>;
using TResamplerPtr = std::unique_ptr<SwrContext, handle_release::Resampler>;
using TFilterGraphPtr = std::unique_ptr<AVFilterGraph, handle_release::FilterGraph>;
using TFilterInOutPtr = std::unique_ptr<AVFilterInOut, handle_release::FilterInOut>;
using TAudioFifoPtr = std::unique_ptr<AVAudioFifo, handle_release::AudioFifo>;
using TParserPtr = std::unique_ptr<AVCodecParserContext, handle_release::Parser>;
using TBitstreamFilterPtr = std::unique_ptr<AVBSFContext, handle_release::BitstreamFilter>;
template <typename T>
using TLibraryMemoryPtr = std::unique_ptr<T, handle_release::Memory>;
using TSubtitlePtr = std::unique_ptr<AVSubtitle, handle_release::Subtitle>;
using TStdioFilePtr = std::unique_ptr<FILE, handle_release::StdioFile>;

// avfilter_graph_parse_ptr on owned open-end lists, which the library consumes and
// replaces by what it leaves unlinked.
inline int ParseFilterGraph(AVFilterGraph* graph, const char* description, TFilterInOutPtr& inputs,
                            TFilterInOutPtr& outputs)
{
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    const int result = avfilter_graph_parse_ptr(graph, description, &in, &out, nullptr);
    inputs.reset(in);
    outputs.reset(out);
    return result;
}

// A dictionary the libraries fill through an AVDictionary** (av_dict_set, avcodec_open2,
// avformat_write_header ...): hand them Out(), the wrapper keeps what they leave.
class TDictionary {
public:
    TDictionary() = default;
    explicit TDictionary(AVDictionary* owned) : dictionary_(owned) {}
    TDictionary(TDictionary&& other) noexcept : dictionary_(std::exchange(other.dictionary_, nullptr)) {}
    TDictionary& operator=(TDictionary&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.dictionary_, nullptr));
        return *this;
    }
    TDictionary(const TDictionary&) = delete;
    TDictionary& operator=(const TDictionary&) = delete;
    ~TDictionary() { Reset(); }

    AVDictionary* Get() const { return dictionary_; }
    AVDictionary** Out() { return &dictionary_; }
    explicit operator bool() const { return dictionary_ != nullptr; }
    void Reset(AVDictionary* owned = nullptr)
    {
        if (dictionary_ != owned)
            av_dict_free(&dictionary_);
        dictionary_ = owned;
    }
    // Gives the dictionary up to a caller that takes it over.
    AVDictionary* Release() { return std::exchange(dictionary_, nullptr); }

private:
    AVDictionary* dictionary_ = nullptr;
};

} // namespace qv

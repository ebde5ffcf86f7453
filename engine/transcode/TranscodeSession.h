// One transcode of a job: the working tables and codecs from the opened files, the
// headers, the packet loop and the trailers. TCustomFFmpeg::TranscodeMain makes one and
// runs it; the session and everything it holds (the run's streams with their scalers,
// resamplers, FIFOs, graphs and bitstream filters, the video path's pictures, preview
// window and statistics file) live exactly that long, also when the run fails.
//
// Threads: the job's thread only (the preview window's work runs on the main thread).
// The session reads the engine's option state and files, which nobody changes while a
// job runs, and its atomic stop request.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/transcode/TranscodeState.h"

struct AVSubtitle;

namespace qv {

class TCustomFFmpeg;
class TCodecRoundTrip;
struct TVideoPathState;

class TTranscodeSession {
public:
    explicit TTranscodeSession(TCustomFFmpeg& engine);
    ~TTranscodeSession();
    TTranscodeSession(const TTranscodeSession&) = delete;
    TTranscodeSession& operator=(const TTranscodeSession&) = delete;

    // Initialisation, the packet loop and the end (trailers, final report). Raises
    // FFmpegException on errors of set-up; ends normally otherwise.
    void Run();

private:
    // ---- transcode: initialisation and the packet loop (transcode/TranscodeInit.cpp, PacketLoop.cpp) ----
    void TranscodeInit(TTranscodeRun& run);
    void TranscodeLoop(TTranscodeRun& run);
    void TranscodeEnd(TTranscodeRun& run);
    // Decodes one packet (nullptr: flushes the decoder) and feeds every output stream
    // whose source is this input stream. Returns 0, or -1 when decoding failed.
    int ProcessInputPacket(TTranscodeRun& run, int inputIndex, const AVPacket* packet);
    // Passes a packet through the stream's bitstream filters and writes it.
    void WriteFrame(TOutputStream& ost, AVPacket* packet);
    // Sends one frame (nullptr: drains) to the stream's encoder and writes every packet
    // that comes out; returns the bytes written. Raises "Video encoding failed" /
    // "Audio encoding failed" / "Subtitle encoding failed".
    int64_t EncodeAndWrite(TTranscodeRun& run, TOutputStream& ost, const AVFrame* frame);
    void ReportProgress(TTranscodeRun& run, bool final, int inputIndex);
    // Join mode, at the end of the current input; false when it was the last one.
    bool JoinSwitch(TTranscodeRun& run);
    // Join mode: where the stream ends in seconds, counting what its encoder was given.
    double JoinedEnd_s(const TOutputStream& ost) const;
    // Copies one packet of a stream-copied output stream.
    void CopyPacket(TTranscodeRun& run, TOutputStream& ost, const TInputStream& ist, const AVPacket* packet);
    void MappingReport(TTranscodeRun& run);

    // ---- audio path (transcode/AudioPath.cpp) ----
    // Re-encode set-up of an audio output stream (resample decision, FIFO).
    void SetUpAudioEncoding(TTranscodeRun& run, TInputStream& ist, TOutputStream& ost);
    void DoAudioOut(TTranscodeRun& run, TOutputStream& ost, TInputStream& ist, const AVFrame* decoded);
    // End of input: the FIFO's rest (short last frame or zero padding), then the encoder's.
    void FlushAudio(TTranscodeRun& run, TOutputStream& ost);
    // Audio path helpers: the converter for the decoded blocks' format, the FIFO and
    // the cutting of samples (in the encoder's format) into encoder frames.
    void OpenAudioConverter(TOutputStream& ost, const AVFrame* decoded);
    void QueueAudioSamples(TTranscodeRun& run, TOutputStream& ost, const uint8_t* const* samples, int nbSamples);
    void SendAudioFrame(TTranscodeRun& run, TOutputStream& ost, AVFrame* frame);

    // ---- loudness normalisation (transcode/LoudnessPass.cpp) ----
    // The first pass, before the packet loop: decodes the audio that will be encoded
    // (the time window, the volume, the encoder's channels and rate), measures it and
    // plans the gain. False when a stop ended it.
    bool MeasureLoudness(TTranscodeRun& run);
    // One reading of a source stream in the first pass: what the decoded audio goes to
    // (the meter, a round trip through the output's encoder, or both), the plan applied
    // to it first (none: as decoded), and the share of the first half it reports as.
    struct TMeasureRound {
        TLoudnessMeter* meter = nullptr;
        TCodecRoundTrip* roundTrip = nullptr;
        const TLoudnessPlan* applied = nullptr;
        double progressFrom = 0, progressTo = 1;
    };
    // False when a stop ended it; the reason in unreadable when the source could not be
    // read a second time. measured_us grows by the time read.
    bool MeasureSource(TTranscodeRun& run, int source, const TOutputStream& ost, const TMeasureRound& round,
                       int64_t& measured_us, std::string& unreadable);
    // The second pass: the plan's gain on a decoded block of a measured source.
    void ApplyLoudness(TTranscodeRun& run, int inputIndex, const TInputStream& ist, AVFrame* frame);

    // ---- video and subtitle path (transcode/VideoPath.cpp, SubtitlePath.cpp) ----
    // Re-encode set-up of a video output stream (crop, scaler, filter graph).
    void SetUpVideoEncoding(TTranscodeRun& run, TInputStream& ist, TOutputStream& ost);
    // Shows the cover pictures of an input file (re-encoded as video) up to the time of
    // its sound.
    void ShowStillPictures(TTranscodeRun& run, int fileIndex, int64_t until_us);
    void PlacePicture(const TInputStream& ist, TOutputStream& ost, int shownWidth, int shownHeight);
    void PreProcessVideoFrame(TTranscodeRun& run, TInputStream& ist, AVFrame* picture);
    void EmitVideoFrame(TTranscodeRun& run, TOutputStream& ost, TInputStream& ist, AVFrame* picture,
                        int& frameSize);
    void FlushVideo(TTranscodeRun& run, TOutputStream& ost);
    void PreviewFrame(const AVFrame* picture, TOutputStream& ost);
    void WriteVideoStats(TOutputStream& ost, int frameSize);
    void EmitSubtitle(TTranscodeRun& run, TOutputStream& ost, TInputStream& ist, AVSubtitle* subtitle,
                      int64_t pts);
    // Writes the subtitle packets still held back (the last DVB page's clearing packet).
    void FlushSubtitles(TTranscodeRun& run);
    // Video path helpers: the filter graph, the custom hook, one picture after the
    // filters through synchronisation, crop, scaling and the encoder.
    bool ConfigureFilters(TInputStream& ist, TOutputStream& ost);
    void RunCustomHook(AVFrame* picture, int64_t pts_us);
    void EmitOnePicture(TTranscodeRun& run, TOutputStream& ost, TInputStream& ist, AVFrame* picture,
                        int& frameSize);
    // A picture of another size or format than the stream's scaler (or graph) was made
    // for: logs it, carries the crop bands over and answers true.
    bool FollowInputSize(const TInputStream& ist, TOutputStream& ost, const AVFrame* picture);
    // Destroys the preview window once the window bit is off.
    void ClosePreviewIfOff();
    TVideoPathState& VideoPath();

    TCustomFFmpeg& engine_;
    TTranscodeRun run_;
    // State of the video path (frame counter, hook and preview pictures, the preview
    // window, the statistics file); created on first use.
    std::unique_ptr<TVideoPathState> videoPath_;
};

} // namespace qv

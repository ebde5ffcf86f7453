// The packet loop: reading the inputs in timestamp order, timestamp corrections,
// decoding, handing frames to the output paths or copying packets, writing through
// the bitstream filters, and the end of the run.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/time.h>
}

#include "runtime/LibraryErrors.h"
#include "engine/Engine.h"
#include "engine/transcode/AudioPath.h"
#include "engine/transcode/Rotation.h"
#include "engine/transcode/TranscodeSession.h"
#include "engine/transcode/TranscodeState.h"
#include "platform/Exceptions.h"
#include "platform/Thread.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/FFmpegLogger.h"

namespace qv {

namespace {

// Pause taken when every input still in play answered EAGAIN; the waiting flags are cleared and
// the selection is tried again after it.
constexpr int NO_PACKET_WAIT_MS = 10;

// Index into o.maxFrames: video 0, audio 1, data 2, subtitle 3. Any other media type gives -1, and
// no frame limit is checked for it.
int KindIndex(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: return 0;
    case AVMEDIA_TYPE_AUDIO: return 1;
    case AVMEDIA_TYPE_DATA: return 2;
    case AVMEDIA_TYPE_SUBTITLE: return 3;
    default: return -1;
    }
}


} // namespace

// Each pass picks one input file, reads one packet from it, applies the file's offset, scale and
// discontinuity corrections, and hands the packet to ProcessInputPacket. The loop ends on a stop
// request, a reached file size limit, a frame limit on any output stream, the end of the last
// joined input, the end of any input under "shortest", or when no input can be chosen and none is
// merely waiting. Decoders are drained here only by JoinSwitch; TranscodeEnd drains the rest.
void TTranscodeSession::TranscodeLoop(TTranscodeRun& run)
{
    const TOptionState& o = engine_.options_;
    // One packet is reused for every read; each path that reaches the end of a pass, or the
    // decode-error branch, unrefs it before the next read.
    TPacketPtr packet(av_packet_alloc());
    if (!packet)
        throw FFmpegException("av_mallocz fail", ErrorKind::OutOfMemory);

    while (!engine_.stopRequested_) {
        // The stop flag is tested again after the pause point, since a stop can be requested while
        // the thread is held there.
        TThread::PausePoint();
        if (engine_.stopRequested_)
            break;

        // 1. Which input to read.
        int chosen = -1;
        // The file is picked through its output streams: with inputSync, the one whose source has
        // the lowest input pts; otherwise the one with the lowest output time. Streams past the
        // recording time and files waiting on EAGAIN are skipped. Files at their end are not
        // chosen, but their streams still count for the frame limit.
        if (!engine_.joinMode_) {
            // Start far above any real time so the first candidate always wins.
            double outTimeMin = 1e100, inTimeMin = 1e100;
            for (const TOutputStream& ost : run.outputs) {
                const TInputStream& ist = run.inputs[ost.sourceIndex];
                if (ist.isPastRecordingTime || run.noPacket[ist.fileIndex])
                    continue;
                const double outTime = ost.OutputTime_s();
                // pts_us is in microseconds and OutputTime_s in seconds; each is only compared
                // with its own kind of minimum, so the units never meet.
                const double inTime = static_cast<double>(ist.pts_us);
                if (!run.files[ist.fileIndex].eof) {
                    if (inTime < inTimeMin) {
                        inTimeMin = inTime;
                        if (o.inputSync)
                            chosen = ist.fileIndex;
                    }
                    if (outTime < outTimeMin) {
                        outTimeMin = outTime;
                        if (!o.inputSync)
                            chosen = ist.fileIndex;
                    }
                }
                // One output stream that has reached its kind's frame limit ends the selection for
                // the whole pass, whatever was chosen before it.
                const int kind = KindIndex(ost.st->codecpar->codec_type);
                if (kind >= 0 && ost.frameNumber >= o.maxFrames[kind]) {
                    chosen = -1;
                    break;
                }
            }
        } else {
            // In join mode only the current input is read. Its group of outputs starts at
            // joinInput * groupSize; with groupSize 2 and joinInput 1 these are entries 2 and 3.
            chosen = run.joinInput;
            for (int s = 0; s < run.groupSize; ++s) {
                const TOutputStream& ost = run.outputs[run.joinInput * run.groupSize + s];
                const int kind = KindIndex(ost.st->codecpar->codec_type);
                if (kind >= 0 && ost.frameNumber >= o.maxFrames[kind]) {
                    chosen = -1;
                    break;
                }
            }
        }

        // 2.
        if (chosen < 0) {
            // Nothing chosen and no input merely waiting means every input has ended or a frame
            // limit was hit, so the loop ends. Otherwise some inputs returned EAGAIN: their flags
            // are cleared so they may be tried again.
            if (engine_.joinMode_ || run.noPacketCount == 0)
                break;
            run.noPacket.assign(engine_.nbInputFiles_, false);
            run.noPacketCount = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(NO_PACKET_WAIT_MS));
            continue;
        }

        // 3. File size limit.
        if (o.limitFileSize_bytes != 0 && engine_.outputFiles_[0].context->pb &&
            avio_tell(engine_.outputFiles_[0].context->pb) > o.limitFileSize_bytes)
            break;

        // 4. One packet.
        AVFormatContext* input = engine_.inputFiles_[chosen].context.get();
        // Reads the next packet of the chosen file into the reused packet.
        int result = av_read_frame(input, packet.get());
        // The file has no packet for now. It is flagged so that the next selection passes over it,
        // and other inputs are read meanwhile.
        if (result == AVERROR(EAGAIN)) {
            run.noPacket[chosen] = true;
            ++run.noPacketCount;
            continue;
        }
        // Any other error counts as the end of this input. In join mode the next input takes over,
        // or the loop ends after the last one. Without "shortest" the loop goes on, and the ended
        // file is no longer chosen.
        if (result < 0) {
            run.files[chosen].eof = true;
            if (engine_.joinMode_) {
                if (!JoinSwitch(run))
                    break;
                continue;
            }
            if (o.optShortest)
                break;
            continue;
        }
        run.lastInputIndex = chosen;

        // 5.
        run.noPacket.assign(engine_.nbInputFiles_, false);
        // A successful read clears every waiting flag, so inputs that answered EAGAIN are tried
        // again on the next pass.
        run.noPacketCount = 0;
        if (o.doPktDump)
            av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, packet.get(), o.doHexDump, input->streams[packet->stream_index]);

        // 6.
        const TInputFileState& file = run.files[chosen];
        // A stream index at or beyond the file's nbStreams has no TInputStream; such packets go
        // straight to step 11 and are dropped.
        const bool known = packet->stream_index < file.nbStreams;
        // Input streams of all files sit in one array; a file's streams start at its firstStream.
        // For example, firstStream 3 and stream 1 give index 4.
        const int inputIndex = file.firstStream + packet->stream_index;
        if (known && !run.inputs[inputIndex].discard) {
            TInputStream& ist = run.inputs[inputIndex];
            const AVRational tb = ist.st->time_base;

            // 7. Timestamp offset and scale.
            const int64_t offset = av_rescale_q(engine_.inputFiles_[chosen].tsOffset_us, AV_TIME_BASE_Q, tb);
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts += offset;
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts += offset;
            // A scale of zero means no scaling. Otherwise the offset timestamp is multiplied and
            // rounded: pts 1000 with scale 1.5 becomes 1500.
            const double scale = engine_.inputFiles_[chosen].tsScale[packet->stream_index];
            if (scale != 0) {
                if (packet->dts != AV_NOPTS_VALUE)
                    packet->dts = std::llround(packet->dts * scale);
                if (packet->pts != AV_NOPTS_VALUE)
                    packet->pts = std::llround(packet->pts * scale);
            }

            // 8. Discontinuities of formats that have them. Subtitle streams are sparse
            // (long gaps are normal there), so only audio and video can reveal a jump.
            const AVMediaType kind = ist.st->codecpar->codec_type;
            // The check needs a dts, an expected next position, and a format flagged as having
            // discontinuities.
            if (packet->dts != AV_NOPTS_VALUE && ist.nextPts_us != NO_TIME_US &&
                (input->iformat->flags & AVFMT_TS_DISCONT) &&
                (kind == AVMEDIA_TYPE_AUDIO || kind == AVMEDIA_TYPE_VIDEO)) {
                const int64_t packetDts_us = av_rescale_q(packet->dts, tb, AV_TIME_BASE_Q);
                const int64_t delta_us = packetDts_us - ist.nextPts_us;
                // A jump is a distance from the expected next position above dtsDeltaThreshold
                // seconds, or a dts more than 1 µs before the current position. With copyTs the
                // timestamps are left as they are.
                if ((std::llabs(delta_us) > o.dtsDeltaThreshold_s * 1000000.0 || packetDts_us + 1 < ist.pts_us) &&
                    !o.copyTs) {
                    // The whole file's offset takes up the jump so that later packets follow on.
                    // For example, expected 10 s and packet at 40 s give delta 30 s: the offset
                    // drops by 30 s, and this packet's timestamps are pulled back by the same
                    // amount.
                    engine_.inputFiles_[chosen].tsOffset_us -= delta_us;
                    if (o.verbose > 2)
                        Logger().LogFmt(&engine_, llVerbose, "timestamp discontinuity %" PRId64 ", new offset= %" PRId64,
                                        delta_us, engine_.inputFiles_[chosen].tsOffset_us);
                    const int64_t delta = av_rescale_q(delta_us, AV_TIME_BASE_Q, tb);
                    packet->dts -= delta;
                    if (packet->pts != AV_NOPTS_VALUE)
                        packet->pts -= delta;
                }
            }

            // 9. Recording time.
            if (o.recordingTime_us != INT64_MAX && packet->pts != AV_NOPTS_VALUE &&
                av_compare_ts(packet->pts, tb, o.recordingTime_us + o.startTime_us, AV_TIME_BASE_Q) >= 0) {
                // The stream is marked and its packet is not processed. From now on the selection
                // passes over this stream; INT64_MAX means no recording time.
                ist.isPastRecordingTime = true;
            } else if (ProcessInputPacket(run, inputIndex, packet.get()) < 0) {
                // 10.
                const std::string message = "Error while decoding stream #" + std::to_string(ist.fileIndex) + "." +
                                            std::to_string(ist.streamIndex) + " (" +
                                            MediaKindName(ist.st->codecpar->codec_type) + ")";
                // With exitOnError a decoding failure ends the run. Otherwise it is logged and the
                // next packet is read.
                if (o.exitOnError)
                    throw FFmpegException(message, ErrorKind::InputUnreadable);
                if (o.verbose >= 0)
                    Logger().Log(&engine_, llVerbose, message);
                // Unref here, because the continue skips the unref of step 11.
                av_packet_unref(packet.get());
                continue;
            }
        }

        // 11.
        av_packet_unref(packet.get());
        // Progress is reported at most once per ProgressInterval_us: for the joined input in join
        // mode, else for the file just read.
        const int64_t now_us = av_gettime();
        if (now_us - run.lastReport_us > engine_.ProgressInterval_us) {
            run.lastReport_us = now_us;
            ReportProgress(run, false, engine_.joinMode_ ? run.joinInput : chosen);
        }
    }
}

namespace {

// Moves what a joined output stream has built up (encoder position, sample FIFO,
// resampler, scaler, filters, bitstream filters, statistics) from one group's entry
// to the next group's, which writes the same stream; the next entry keeps where it sits
// in the groups. The entry left behind keeps its figures; its handles went with the move.
void CarryOutputStream(TOutputStream& from, TOutputStream& to)
{
    // The target's file, source and sync indexes and its active flag are saved across the move, so
    // the entry keeps its own place among the groups.
    const int fileIndex = to.fileIndex;
    const int sourceIndex = to.sourceIndex;
    const int syncIndex = to.syncIndex;
    const bool active = to.active;
    to = std::move(from);
    to.fileIndex = fileIndex;
    to.sourceIndex = sourceIndex;
    to.syncIndex = syncIndex;
    to.active = active;
    // Emptied so that the entry left behind holds no filters and no filter pointers into objects
    // now owned by the next entry.
    from.bitstreamFilters.clear();
    from.filterSource = from.filterSink = nullptr; // they lived in the graph that moved
}

} // namespace

// Gives the time in seconds at which the stream's output currently ends; JoinSwitch uses the
// latest of these to shift the next input.
double TTranscodeSession::JoinedEnd_s(const TOutputStream& ost) const
{
    // A stream that is encoded ends where the frames handed to its encoder end (the
    // packets written lag behind by the encoder's delay); a copied stream ends with its
    // last packet.
    if (!ost.encodingNeeded || !ost.encoderOpen)
        return ost.OutputTime_s();
    const AVCodecContext* enc = ost.enc;
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO && enc->sample_rate > 0) {
        const int queued = ost.fifo.get() ? av_audio_fifo_size(ost.fifo.get()) : 0;
        // Audio counts samples still in the FIFO as well: syncOpts 441000 plus 1024 queued at
        // 44100 Hz gives about 10.023 s.
        return static_cast<double>(ost.syncOpts + queued) / enc->sample_rate;
    }
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
        return static_cast<double>(ost.syncOpts) * av_q2d(enc->time_base);
    return ost.OutputTime_s();
}

// Ends the current joined input. It drains that input's decoders and deactivates its output group.
// Unless it was the last input, it carries the group's state to the next group and shifts the next
// input's timestamps to follow on. Returns false after the last input, which ends the packet loop.
bool TTranscodeSession::JoinSwitch(TTranscodeRun& run)
{
    const int f = run.joinInput;
    const bool last = f + 1 >= engine_.nbInputFiles_;
    // The decoders of this input give up what they still hold. Unless this was the last
    // input, the encoders are not drained: the next input continues the same encoded
    // stream, so they need no reopening either.
    run.joinSwitching = !last;
    const TInputFileState& file = run.files[f];
    for (int s = 0; s < file.nbStreams; ++s) {
        const int index = file.firstStream + s;
        TInputStream& ist = run.inputs[index];
        if (!ist.decodingNeeded)
            continue;
        // A null packet drains the decoder and hands out its last frames. The flush then resets
        // it, and flushed keeps TranscodeEnd from draining it again.
        ProcessInputPacket(run, index, nullptr);
        avcodec_flush_buffers(ist.dec);
        ist.flushed = true;
    }
    run.joinSwitching = false;

    // The latest end over the group, so that no stream of the next input overlaps: audio at 10.02
    // s and video at 10.0 s give 10.02 s.
    double maxTime_s = 0;
    for (int s = 0; s < run.groupSize; ++s) {
        TOutputStream& ost = run.outputs[f * run.groupSize + s];
        maxTime_s = std::max(maxTime_s, JoinedEnd_s(ost));
        // Inactive entries are skipped by ProcessInputPacket, both when feeding and when flushing.
        ost.active = false;
    }
    if (last)
        return false;

    // The next group goes on where this one ended.
    for (int s = 0; s < run.groupSize; ++s) {
        TOutputStream& previous = run.outputs[f * run.groupSize + s];
        TOutputStream& ost = run.outputs[(f + 1) * run.groupSize + s];
        CarryOutputStream(previous, ost);
        // Only encoded video that has neither the scaler nor a filter graph needs the size and
        // format check.
        if (!ost.encodingNeeded || ost.enc->codec_type != AVMEDIA_TYPE_VIDEO || ost.videoResample ||
            ost.filterGraph.get())
            continue;
        // A next input of another size or pixel format than the encoder's needs the scaler.
        const AVCodecParameters* next = run.inputs[ost.sourceIndex].st->codecpar;
        // Cropping also needs the scaler path, even at an equal size and format.
        if (next->width != ost.enc->width || next->height != ost.enc->height ||
            next->format != ost.enc->pix_fmt || ost.videoCrop) {
            // The temporary frame is allocated and videoResample is set for the carried entry; a
            // failed allocation ends the run.
            ost.tmpFrame.reset(av_frame_alloc());
            if (ost.tmpFrame.get() == nullptr)
                throw FFmpegException("Cannot allocate temp picture, check pix fmt");
            ost.videoResample = true;
        }
    }
    // Moves the next input's timestamps forward by the end reached, in microseconds: 10.02 s adds
    // 10,020,000.
    engine_.inputFiles_[f + 1].tsOffset_us += std::llround(maxTime_s * 1000000.0);
    run.joinInput = f + 1;
    return true;
}

// Writes one packet of an input stream into an output stream that copies it. The timestamps are
// rescaled to the output base and moved back by the start time. In join mode, packets that would
// reach back before the last written one are pushed forward.
void TTranscodeSession::CopyPacket(TTranscodeRun& run, TOutputStream& ost, const TInputStream& ist, const AVPacket* packet)
{
    (void)run;
    // Until the first packet is written, packets that are not keyframes are skipped, unless
    // copyInitialNonKeyframes is set.
    if (ost.frameNumber == 0 && !(packet->flags & AV_PKT_FLAG_KEY) && !engine_.options_.copyInitialNonKeyframes)
        return;
    const AVMediaType kind = ost.st->codecpar->codec_type;
    if (kind == AVMEDIA_TYPE_AUDIO)
        engine_.counters_.audioSize_bytes += packet->size;
    else if (kind == AVMEDIA_TYPE_VIDEO) {
        engine_.counters_.videoSize_bytes += packet->size;
        // For copied video, syncOpts counts the packets written, as the position in frames.
        ++ost.syncOpts;
    }
    // A new reference is made, so the caller's packet stays unchanged; a failed allocation or
    // reference ends the run.
    TPacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), packet) < 0)
        throw FFmpegException("av_mallocz fail", ErrorKind::OutOfMemory);
    const AVRational inTb = ist.st->time_base;
    const AVRational outTb = ost.st->time_base;
    // The start time in the output base is taken off both timestamps: a 5 s start with a 1/1000
    // base subtracts 5000.
    const int64_t start = av_rescale_q(engine_.options_.startTime_us, AV_TIME_BASE_Q, outTb);
    copy->stream_index = ost.index;
    copy->pts = packet->pts != AV_NOPTS_VALUE ? av_rescale_q(packet->pts, inTb, outTb) - start : AV_NOPTS_VALUE;
    // A packet without a dts takes the stream's current position instead.
    copy->dts = (packet->dts != AV_NOPTS_VALUE ? av_rescale_q(packet->dts, inTb, outTb)
                                               : av_rescale_q(ist.pts_us, AV_TIME_BASE_Q, outTb)) -
                start;
    copy->duration = av_rescale_q(packet->duration, inTb, outTb);
    copy->time_base = outTb;
    // A joined input may begin a little before the end of the one it follows (priming
    // packets with negative timestamps); its first packets are moved up to follow on.
    if (engine_.joinMode_ && ost.fileIndex > 0 && copy->dts != AV_NOPTS_VALUE && ost.lastDts != AV_NOPTS_VALUE &&
        copy->dts <= ost.lastDts) {
        copy->dts = ost.lastDts + 1;
        if (copy->pts != AV_NOPTS_VALUE && copy->pts < copy->dts)
            copy->pts = copy->dts;
    }
    WriteFrame(ost, copy.get());
    ++ost.frameNumber;
}

// Takes one packet, or null to drain, for the input stream at inputIndex. It updates the stream's
// current and next positions in microseconds and copies the packet to the outputs that copy it.
// For decoded streams it decodes and feeds every active encoded output, and on drain it also
// flushes their encoders. Returns -1 on a decoding failure, else 0.
int TTranscodeSession::ProcessInputPacket(TTranscodeRun& run, int inputIndex, const AVPacket* packet)
{
    const TOptionState& o = engine_.options_;
    TInputStream& ist = run.inputs[inputIndex];
    const AVRational tb = ist.st->time_base;

    // 1.
    if (ist.nextPts_us == NO_TIME_US)
        ist.nextPts_us = ist.pts_us;
    // A packet's dts sets both the current and the expected position.
    if (packet && packet->dts != AV_NOPTS_VALUE)
        ist.nextPts_us = ist.pts_us = av_rescale_q(packet->dts, tb, AV_TIME_BASE_Q);

    // Reading at the pace of the clock ("re").
    auto rateEmulation = [&] {
        // The sleep lasts until the wall-clock time since the stream's start catches up with its
        // position, and only when it is ahead by more than 1 ms. For example, pts 2.5 s against
        // 2.0 s elapsed sleeps 500 ms.
        if (!o.rateEmu)
            return;
        const int64_t elapsed_us = av_gettime() - ist.start_us;
        if (ist.pts_us > elapsed_us + 1000)
            std::this_thread::sleep_for(std::chrono::milliseconds((ist.pts_us - elapsed_us) / 1000));
    };

    // Without a decoder, the next position is estimated from the packet alone, then the packet is
    // copied.
    if (!ist.decodingNeeded) {
        if (packet == nullptr)
            return 0;
        ist.pts_us = ist.nextPts_us;
        const AVCodecParameters* par = ist.st->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            // The average frame rate is preferred and the real base rate is the fallback. At 25/1
            // and with no duration, the next position moves on by 40000 µs.
            const AVRational rate = ist.st->avg_frame_rate.num ? ist.st->avg_frame_rate : ist.st->r_frame_rate;
            if (packet->duration > 0)
                ist.nextPts_us += av_rescale_q(packet->duration, tb, AV_TIME_BASE_Q);
            else if (rate.num > 0)
                ist.nextPts_us += av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0) {
            // Integer division: a frame_size of 1152 at 44100 Hz adds 26122 µs.
            if (par->frame_size > 0)
                ist.nextPts_us += 1000000LL * par->frame_size / par->sample_rate;
            else if (packet->duration > 0)
                ist.nextPts_us += av_rescale_q(packet->duration, tb, AV_TIME_BASE_Q);
        }
        for (TOutputStream& ost : run.outputs) {
            if (ost.sourceIndex == inputIndex && !ost.encodingNeeded && ost.active)
                CopyPacket(run, ost, ist, packet);
        }
        rateEmulation();
        return 0;
    }

    const AVMediaType kind = ist.st->codecpar->codec_type;
    // Hands a decoded frame, or a subtitle with its pts, to each active encoded output fed by this
    // input, according to the stream's media type. Data and other types end the run with an
    // exception.
    auto feedOutputs = [&](AVFrame* frame, AVSubtitle* subtitle, int64_t subtitlePts) {
        for (TOutputStream& ost : run.outputs) {
            if (ost.sourceIndex != inputIndex || !ost.active)
                continue;
            if (!ost.encodingNeeded)
                continue; // a stream copy of a decoded stream takes the packets only
            switch (kind) {
            case AVMEDIA_TYPE_VIDEO: {
                int frameSize = 0;
                EmitVideoFrame(run, ost, ist, frame, frameSize);
                if (o.vstatsFileName && frameSize > 0)
                    WriteVideoStats(ost, frameSize);
                break;
            }
            case AVMEDIA_TYPE_AUDIO:
                DoAudioOut(run, ost, ist, frame);
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                if (subtitle)
                    EmitSubtitle(run, ost, ist, subtitle, subtitlePts);
                break;
            default:
                throw FFmpegException("invalid codec_type");
            }
        }
    };
    // Packets of a decoded stream that some output copies as they are.
    if (packet) {
        // Copies of a decoded stream take its packets before decoding starts, so they are written
        // even if decoding then fails.
        for (TOutputStream& ost : run.outputs) {
            if (ost.sourceIndex == inputIndex && !ost.encodingNeeded && ost.active)
                CopyPacket(run, ost, ist, packet);
        }
    }

    // Subtitles use the older decoding call. A null packet only returns: nothing is drained here.
    if (kind == AVMEDIA_TYPE_SUBTITLE) {
        if (packet == nullptr)
            return 0;
        TSubtitlePtr subtitle(new AVSubtitle{});
        int gotSubtitle = 0;
        // The cast is there because avcodec_decode_subtitle2 takes a non-const packet.
        AVPacket* data = const_cast<AVPacket*>(packet);
        if (avcodec_decode_subtitle2(ist.dec, subtitle.get(), &gotSubtitle, data) < 0)
            return -1;
        ist.pts_us = ist.nextPts_us;
        if (gotSubtitle) {
            // The subtitle's time is the packet's pts, or its dts when there is no pts.
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            feedOutputs(nullptr, subtitle.get(), pts);
        }
        rateEmulation();
        return 0;
    }

    // Audio and video through the send/receive decoder.
    int result = avcodec_send_packet(ist.dec, packet);
    if (result < 0 && result != AVERROR_EOF && result != AVERROR(EAGAIN))
        return -1;
    int frames = 0;
    AVFrame* frame = run.decodedFrame.get();
    for (;;) {
        result = avcodec_receive_frame(ist.dec, frame);
        // EAGAIN means the decoder wants more input; EOF means it is fully drained.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            break;
        if (result < 0)
            return -1;
        // Warned once per stream, and only when verbose > 1, at the second frame from one packet.
        if (++frames == 2 && packet && !ist.multipleFramesWarned && o.verbose > 1) {
            Logger().LogFmt(&engine_, llError, "Multiple frames in a packet from stream %d", ist.streamIndex);
            ist.multipleFramesWarned = true;
        }
        // The frame's own timestamp, which carries the corrections made to its packet.
        ist.pts_us = frame->best_effort_timestamp != AV_NOPTS_VALUE
                         ? av_rescale_q(frame->best_effort_timestamp, tb, AV_TIME_BASE_Q)
                         : ist.nextPts_us;
        if (kind == AVMEDIA_TYPE_AUDIO) {
            if (frame->sample_rate > 0)
                ist.nextPts_us = ist.pts_us + 1000000LL * frame->nb_samples / frame->sample_rate;
            // 256 stands for the volume left unchanged.
            if (o.audioVolume != 256)
                ApplyVolume(frame, engine_.options_.audioVolume);
            ApplyLoudness(run, inputIndex, ist, frame);
        } else if (kind == AVMEDIA_TYPE_VIDEO) {
            ist.quality = static_cast<float>(frame->quality);
            int64_t duration_us = 0;
            if (frame->pkt_duration > 0)
                duration_us = av_rescale_q(frame->pkt_duration, tb, AV_TIME_BASE_Q);
            else if (ist.dec->framerate.num > 0)
                duration_us = av_rescale_q(1, av_inv_q(ist.dec->framerate), AV_TIME_BASE_Q);
            // Each repeat_pict adds half a frame's time: 40000 µs with repeat_pict 1 give 60000
            // µs.
            duration_us += duration_us * frame->repeat_pict / 2;
            ist.nextPts_us = ist.pts_us + duration_us;
            // The frame is unreffed before throwing, so the shared decoded frame is empty.
            if (!PrepareDecodedPicture(ist, frame)) {
                av_frame_unref(frame);
                throw FFmpegException("Cannot turn the pictures of input stream #" + std::to_string(ist.fileIndex) +
                                      "." + std::to_string(ist.streamIndex) +
                                      (ist.toneMap ? " upright or tone-map them" : " upright"));
            }
            PreProcessVideoFrame(run, ist, frame);
            // A still-picture stream keeps a clone of its first decoded picture, to be shown again
            // later by ShowStillPictures.
            if (ist.stillPicture && !ist.still)
                ist.still.reset(av_frame_clone(frame));
        }
        // On any exception the shared frame is unreffed before rethrowing.
        try {
            feedOutputs(frame, nullptr, 0);
            // Each audio frame shows its file's still pictures up to where that audio now reaches.
            if (kind == AVMEDIA_TYPE_AUDIO)
                ShowStillPictures(run, ist.fileIndex, ist.nextPts_us);
        } catch (...) {
            av_frame_unref(frame);
            throw;
        }
        av_frame_unref(frame);
        rateEmulation();
    }

    // 4. At the end of the input, drain what the encoders fed by this stream still hold;
    // a cover picture is first shown up to the end of its file's sound.
    if (packet == nullptr && ist.stillPicture && ist.still) {
        int64_t soundEnd_us = NO_TIME_US;
        for (const TInputStream& other : run.inputs) {
            if (other.fileIndex == ist.fileIndex && other.st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                other.nextPts_us != NO_TIME_US)
                soundEnd_us = std::max(soundEnd_us, other.nextPts_us);
        }
        ShowStillPictures(run, ist.fileIndex, soundEnd_us);
        ist.still.reset();
    }
    if (packet == nullptr) {
        for (TOutputStream& ost : run.outputs) {
            if (ost.sourceIndex != inputIndex || !ost.encodingNeeded || !ost.active)
                continue;
            // In join mode, only the current group's encoders are flushed, and not while
            // switching, because the next input goes on feeding them.
            if (engine_.joinMode_ && (ost.fileIndex != run.joinInput || run.joinSwitching))
                continue;
            if (kind == AVMEDIA_TYPE_AUDIO)
                FlushAudio(run, ost);
            else if (kind == AVMEDIA_TYPE_VIDEO)
                FlushVideo(run, ost);
        }
    }
    return 0;
}

// For each still-picture stream of the file that still holds a picture, repeats the picture into
// every active encoded output. It stops when the output's next frame time, start time plus
// syncOpts in the encoder base, reaches until_us. For example, a 1/25 base, syncOpts 50 and start
// 0 give 2,000,000 µs; with until_us at 2,010,000 one more picture is sent.
void TTranscodeSession::ShowStillPictures(TTranscodeRun& run, int fileIndex, int64_t until_us)
{
    if (until_us == NO_TIME_US)
        return;
    for (size_t i = 0; i < run.inputs.size(); ++i) {
        TInputStream& still = run.inputs[i];
        if (!still.stillPicture || !still.still || still.fileIndex != fileIndex)
            continue;
        for (TOutputStream& ost : run.outputs) {
            if (ost.sourceIndex != static_cast<int>(i) || !ost.encodingNeeded || !ost.active)
                continue;
            // One picture per frame time that has begun before the sound's time.
            for (;;) {
                const int64_t next_us = engine_.options_.startTime_us +
                                        av_rescale_q(ost.syncOpts, ost.enc->time_base, AV_TIME_BASE_Q);
                if (next_us >= until_us || engine_.StopRequested())
                    break;
                const int64_t before = ost.syncOpts;
                still.pts_us = next_us;
                int frameSize = 0;
                EmitVideoFrame(run, ost, still, still.still.get(), frameSize);
                // When syncOpts did not advance, no frame was taken, so the loop stops instead of
                // spinning.
                if (ost.syncOpts == before)
                    break; // nothing more is written (the recording time is reached)
            }
        }
    }
}

// Passes the packet through the stream's chain of bitstream filters in order, each output list
// feeding the next filter. Every resulting packet then gets the stream index, updates lastEnd, has
// a backward dts raised, and goes to the muxer. Packets made by the filters are owned by owned
// until the function returns.
void TTranscodeSession::WriteFrame(TOutputStream& ost, AVPacket* packet)
{
    // Through the bitstream filters: each filter may turn one packet into several.
    std::vector<AVPacket*> packets{packet};
    std::vector<TPacketPtr> owned;
    for (const TBitstreamFilterPtr& owner : ost.bitstreamFilters) {
        AVBSFContext* filter = owner.get();
        std::vector<AVPacket*> filtered;
        for (AVPacket* in : packets) {
            int result = av_bsf_send_packet(filter, in);
            // After each send, packets are received until the filter answers EAGAIN or EOF. Any
            // other result is a failure: it throws under exitOnError, else it is logged.
            while (result >= 0) {
                TPacketPtr out(av_packet_alloc());
                result = av_bsf_receive_packet(filter, out.get());
                if (result >= 0) {
                    filtered.push_back(out.get());
                    owned.push_back(std::move(out));
                }
            }
            if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
                const std::string message = std::string(filter->filter->name) + " failed for stream " +
                                            std::to_string(ost.index) + ", codec " +
                                            (ost.encodingNeeded ? avcodec_get_name(ost.enc->codec_id) : "copy") +
                                            ": " + LibraryErrorText(result);
                if (engine_.options_.exitOnError)
                    throw FFmpegException(message);
                Logger().Log(&engine_, llError, message);
            }
        }
        packets = std::move(filtered);
    }
    for (AVPacket* out : packets) {
        out->stream_index = ost.index;
        // lastEnd keeps the furthest end written, pts (or dts) plus a non-negative duration: pts
        // 900 with duration 100 give 1000.
        int64_t end = out->pts != AV_NOPTS_VALUE ? out->pts : out->dts;
        if (end != AV_NOPTS_VALUE) {
            end += std::max<int64_t>(out->duration, 0);
            if (ost.lastEnd == AV_NOPTS_VALUE || end > ost.lastEnd)
                ost.lastEnd = end;
        }
        // Timestamps that would go back (an input's overlapping ones) are moved up to
        // follow the last packet, as the muxer refuses them.
        const int formatFlags = ost.muxer->oformat->flags;
        if (out->dts != AV_NOPTS_VALUE && ost.lastDts != AV_NOPTS_VALUE && !(formatFlags & AVFMT_NOTIMESTAMPS)) {
            // Strict formats need a rising dts, non-strict ones accept an equal one. With lastDts
            // 1000 and dts 995 this gives 1001 or 1000.
            const int64_t least = ost.lastDts + ((formatFlags & AVFMT_TS_NONSTRICT) ? 0 : 1);
            if (out->dts < least) {
                Logger().LogFmt(&engine_, llWarning,
                                "Non-monotonous DTS in output stream %d:%d; previous: %" PRId64 ", current: %" PRId64
                                "; changing to %" PRId64 ". This may result in incorrect timestamps in the output file.",
                                ost.fileIndex, ost.index, ost.lastDts, out->dts, least);
                if (out->pts != AV_NOPTS_VALUE)
                    out->pts = std::max(out->pts, least);
                out->dts = least;
            }
        }
        if (out->dts != AV_NOPTS_VALUE)
            ost.lastDts = out->dts;
        // A refused write ends the run as an unwritable output.
        const int result = av_interleaved_write_frame(ost.muxer, out);
        if (result < 0)
            throw FFmpegException("av_interleaved_write_frame(): " + LibraryErrorText(result), ErrorKind::OutputUnwritable);
    }
}

// Sends one frame to the encoder, or null to drain it, and takes every packet that is ready. Each
// packet adds to the size counters and, for video, to the quality figures. It also goes to the
// pass log, is rescaled from the encoder base to the stream base and is written through
// WriteFrame. Returns the total bytes of the packets produced.
int64_t TTranscodeSession::EncodeAndWrite(TTranscodeRun& run, TOutputStream& ost, const AVFrame* frame)
{
    AVCodecContext* enc = ost.enc;
    const AVMediaType kind = enc->codec_type;
    const char* failure = kind == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed";
    int result = avcodec_send_frame(enc, frame);
    if (result < 0 && result != AVERROR_EOF)
        throw FFmpegException(failure, ErrorKind::EncodingFailed);
    int64_t written = 0;
    AVPacket* packet = run.encodedPacket.get();
    for (;;) {
        result = avcodec_receive_packet(enc, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            break;
        if (result < 0)
            throw FFmpegException(failure, ErrorKind::EncodingFailed);
        if (kind == AVMEDIA_TYPE_VIDEO) {
            engine_.counters_.videoSize_bytes += packet->size;
            size_t size = 0;
            // Side data layout read here: a 32-bit little-endian quality, the picture type at byte
            // 4, a count of error values at byte 5 (at most 3 are taken), and 64-bit errors from
            // byte 8.
            if (const uint8_t* stats = av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &size);
                stats && size >= 5) {
                ost.codedQuality = static_cast<float>(AV_RL32(stats));
                ost.lastPictureType = stats[4];
                const int errors = std::min<int>(stats[5], 3);
                for (int i = 0; i < errors && size >= 8 + 8 * static_cast<size_t>(i + 1); ++i) {
                    ost.psnrError[i] = AV_RL64(stats + 8 + 8 * i);
                    ost.psnrErrorSum[i] += ost.psnrError[i];
                }
            }
        } else {
            engine_.counters_.audioSize_bytes += packet->size;
        }
        // The encoder's stats_out goes to the pass log file when one is open.
        if (ost.passLogFile.get() && enc->stats_out)
            std::fputs(enc->stats_out, ost.passLogFile.get());
        written += packet->size;
        av_packet_rescale_ts(packet, enc->time_base, ost.st->time_base);
        packet->time_base = ost.st->time_base;
        WriteFrame(ost, packet);
        // Unreffed so the shared packet is empty for the next receive.
        av_packet_unref(packet);
    }
    return written;
}

// Ends a run. It drains decoders not yet flushed, which also flushes their encoders, and flushes
// subtitles. It writes the trailers, checks the kept files and gives the final report. It releases
// the codecs under the codec lock, and marks the run completed only if no stop was requested.
void TTranscodeSession::TranscodeEnd(TTranscodeRun& run)
{
    // 1. Flush the decoders (and the encoders behind them).
    for (size_t i = 0; i < run.inputs.size(); ++i) {
        TInputStream& ist = run.inputs[i];
        if (ist.decodingNeeded && !ist.flushed)
            ProcessInputPacket(run, static_cast<int>(i), nullptr);
    }
    FlushSubtitles(run);
    // 2. Trailers.
    const int trailers = engine_.joinMode_ ? std::min(engine_.nbOutputFiles_, 1) : engine_.nbOutputFiles_;
    for (int i = 0; i < trailers; ++i) {
        const int result = av_write_trailer(engine_.outputFiles_[i].context);
        if (result < 0)
            throw FFmpegException("av_write_trailer(): " + LibraryErrorText(result), ErrorKind::OutputUnwritable);
    }
    engine_.CheckFilesKept();
    // 3.
    ReportProgress(run, true, -1);
    // 4.
    {
        // Codec release is done while holding the lock returned by CodecLock.
        std::lock_guard lock(CodecLock());
        engine_.ReleaseCodecs();
    }
    // 5.
    engine_.completed_ = !engine_.stopRequested_;
}


} // namespace qv

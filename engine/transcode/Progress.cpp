// The progress report: the figures handed to the progress callback, or the report line.
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include "engine/Engine.h"
#include "engine/transcode/TranscodeSession.h"
#include "engine/transcode/TranscodeState.h"
#include "runtime/FFmpegLogger.h"

namespace qv {

namespace {
// The encoder's codedQuality is divided by this to give the q shown on the line and handed to the
// callback.
constexpr float QP_TO_LAMBDA = 118.0f;
constexpr double NO_OUTPUT_TIME_S = 1e10; // the report's time until a stream has written

// Takes an error already divided by its peak scale (255² per sample), so 0.0001 gives 40 dB.
double Psnr(double error)
{
    return -10.0 * std::log10(error);
}
} // namespace

void TTranscodeSession::ReportProgress(TTranscodeRun& run, bool final, int inputIndex)
{
    const TOptionState& o = engine_.options_;
    // 1. Output size.
    int64_t totalSize_bytes = 0;
    // Only the first output file's size is reported; when avio_size gives a negative result, the
    // current write position from avio_tell is used instead.
    if (engine_.nbOutputFiles_ > 0 && engine_.outputFiles_[0].context->pb) {
        totalSize_bytes = avio_size(engine_.outputFiles_[0].context->pb);
        if (totalSize_bytes < 0)
            totalSize_bytes = avio_tell(engine_.outputFiles_[0].context->pb);
    }

    // 2.
    std::string line;
    char text[256];
    // These stay -1 when no active video stream reports, and the callback receives them that way.
    int frameNumber = -1;
    int fps = -1;
    float quality = -1.0f;
    double time_s = NO_OUTPUT_TIME_S;
    bool videoReported = false;

    // 3.
    for (const TOutputStream& ost : run.outputs) {
        const bool video = ost.st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        // q is -1 for a stream that is copied rather than encoded, or that has no quality recorded
        // yet.
        const float q = ost.encodingNeeded && ost.codedQuality >= 0 ? ost.codedQuality / QP_TO_LAMBDA : -1.0f;
        // Video streams after the first reported one add only their q to the line.
        if (video && videoReported) {
            std::snprintf(text, sizeof text, "q=%2.1f ", q);
            line += text;
        }
        // Only the first active video stream gives the frame, fps, histogram and PSNR figures.
        if (video && !videoReported && ost.active) {
            const double elapsed_s = (av_gettime() - run.runStart_us) / 1000000.0;
            // Returning here skips the whole report, callback and log alike, until that stream has
            // produced a picture.
            if (ost.frameNumber < 1)
                return; // nothing until the first picture
            frameNumber = ost.frameNumber;
            // The rate is rounded to the nearest whole number and is 0 during the first second;
            // 250 frames over 10 s gives 25.
            fps = elapsed_s > 1.0 ? static_cast<int>(frameNumber / elapsed_s + 0.5) : 0;
            quality = q;
            std::snprintf(text, sizeof text, "frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, quality);
            line += text;
            if (final)
                line += "L";
            // Counts qp values 0 to 51 but prints only the first 32 bins, each as the rounded log2
            // of its count plus one in hex, so 15 frames print "4".
            if (o.qpHist) {
                const int qp = static_cast<int>(std::lround(q));
                if (qp >= 0 && qp < 52)
                    ++run.qpHistogram[qp];
                for (int j = 0; j < 32; ++j) {
                    std::snprintf(text, sizeof text, "%X",
                                  static_cast<int>(std::lround(std::log2(run.qpHistogram[j] + 1))));
                    line += text;
                }
            }
            if (ost.encodingNeeded && (ost.enc->flags & AV_CODEC_FLAG_PSNR)) {
                line += "PSNR=";
                const char planes[3] = {'Y', 'U', 'V'};
                double errorSum = 0, scaleSum = 0;
                for (int j = 0; j < 3; ++j) {
                    // The final report uses the error summed over all frames, with the scale
                    // multiplied by the frame count; otherwise it uses the last frame's error.
                    double error = final ? static_cast<double>(ost.psnrErrorSum[j]) : static_cast<double>(ost.psnrError[j]);
                    double scale = static_cast<double>(ost.enc->width) * ost.enc->height * 255.0 * 255.0;
                    // The U and V planes are scaled to a quarter of Y's area, as for 4:2:0 chroma.
                    if (j > 0)
                        scale /= 4;
                    if (final)
                        scale *= frameNumber;
                    errorSum += error;
                    scaleSum += scale;
                    std::snprintf(text, sizeof text, "%c:%2.2f ", planes[j], Psnr(error / scale));
                    line += text;
                }
                std::snprintf(text, sizeof text, "*:%2.2f ", Psnr(errorSum / scaleSum));
                line += text;
            }
            videoReported = true;
        }
        // The report's time is the smallest positive output time among all streams.
        const double outputTime_s = ost.OutputTime_s();
        if (outputTime_s > 0 && outputTime_s < time_s)
            time_s = outputTime_s;
    }

    // 4.
    if (time_s < 0.01)
        time_s = 0.01;
    const double bitrate_kbps = totalSize_bytes * 8 / time_s / 1000.0;

    // 5.
    const bool callback = engine_.progressCallback_ != nullptr;
    // The size part of the line is built only when it will be used, either by the callback, by
    // verbose output, or in the final report.
    if (callback || o.verbose > 0 || final) {
        std::snprintf(text, sizeof text, "size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", totalSize_bytes / 1024.0,
                      time_s, bitrate_kbps);
        line += text;
        if (engine_.counters_.dupFrames || engine_.counters_.dropFrames) {
            std::snprintf(text, sizeof text, " dup=%d drop=%d", engine_.counters_.dupFrames, engine_.counters_.dropFrames);
            line += text;
            // The dup/drop notice is logged only once, after which the pending flag is cleared.
            if (engine_.counters_.dupDropNoticePending && o.verbose >= 0 && callback) {
                engine_.counters_.dupDropNoticePending = false;
                Logger().Log(&engine_, llVerbose, line);
            }
        }
        if (callback) {
            TProgressFigures figures;
            figures.fileIndex = inputIndex;
            figures.frameNumber = frameNumber;
            figures.fps = fps;
            figures.quality = quality;
            figures.bitrate_kbps = static_cast<float>(bitrate_kbps);
            figures.totalSize_bytes = totalSize_bytes;
            // Before the first packet is written there is no output time yet: none done.
            figures.time_us = time_s >= NO_OUTPUT_TIME_S ? 0 : static_cast<int64_t>(time_s * 1000000);
            figures.outputTime_us = figures.time_us;
            figures.totalDuration_us = engine_.totalDuration_us_;
            // For the two-pass run, the offset places this pass after the measurement, and
            // doubling the duration makes the callback's fraction cover both passes.
            if (run.twoPassProgress) {
                // After the loudness measurement, the first half.
                figures.time_us += run.progressOffset_us;
                if (figures.totalDuration_us > 0)
                    figures.totalDuration_us *= 2;
            }
            engine_.progressCallback_(engine_.progressUser_, &engine_, figures);
        } else if (o.verbose >= 0) {
            Logger().Log(&engine_, llVerbose, line);
        }
    }

    // 6.
    if (final && o.verbose >= 0) {
        // The overhead is the file size beyond the streams' own bytes, so 1,050 kB written against
        // 1,000 kB of streams gives 5%.
        const double ours = static_cast<double>(engine_.counters_.videoSize_bytes + engine_.counters_.audioSize_bytes +
                                                engine_.counters_.extraSize_bytes);
        std::snprintf(text, sizeof text,
                      "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%\r\n",
                      engine_.counters_.videoSize_bytes / 1024.0, engine_.counters_.audioSize_bytes / 1024.0,
                      engine_.counters_.extraSize_bytes / 1024.0, ours > 0 ? (totalSize_bytes - ours) * 100.0 / ours : 0.0);
        Logger().Log(&engine_, llVerbose, text);
    }
}

} // namespace qv

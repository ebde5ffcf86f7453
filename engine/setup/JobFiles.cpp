// The job's files: their life (made, closed, their codecs released) and the option keys
// that act on them.
#include "engine/setup/JobFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/TextFormat.h"

namespace qv {

namespace {
// An empty name gives false without calling stat; a failed stat, a file that is not regular
// (folder, device, pipe) or any size above zero also gives false.
bool IsZeroByteFile(const std::string& name)
{
    struct stat info {};
    return !name.empty() && ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}
} // namespace

TOutputFile::~TOutputFile()
{
    // The muxer is released before the checks below, so the partial or empty file is removed only
    // after the entry has let go of what writes it.
    muxer.reset();
    // A partial file is always removed here, full or not; the named file is removed only when this
    // entry created it and it is still zero bytes, so a file that was there before stays.
    if (!partial.empty())
        ::unlink(partial.c_str());
    else if (created && IsZeroByteFile(name))
        ::unlink(name.c_str());
}

// Both tables get maxFiles entries up front; the counts start at zero and say how many entries are
// in use.
TJobFiles::TJobFiles(int maxFiles, const void* logSender, TSetupOptions& options)
    : maxFiles_(maxFiles), logSender_(logSender), options_(options),
      inputFiles_(std::make_unique<TInputFile[]>(maxFiles)), outputFiles_(std::make_unique<TOutputFile[]>(maxFiles))
{
}

void TJobFiles::Reset()
{
    joinMode_ = false;
    lastError_.clear();
    lastErrorKind_ = ErrorKind::Failure;
    // -1 stands for no known total duration, the same value JoinSetUp stores when the known
    // durations sum to zero.
    totalDuration_us_ = -1;
}

void TJobFiles::Close()
{
    // Outputs first (each closes its muxer and removes an empty file it created), then
    // the inputs with their decoder contexts.
    outputFiles_ = std::make_unique<TOutputFile[]>(maxFiles_);
    // The assignment above destroys every old entry, counted or not, so each runs its destructor.
    nbOutputFiles_ = 0;
    inputFiles_ = std::make_unique<TInputFile[]>(maxFiles_);
    nbInputFiles_ = 0;
    joinMode_ = false;
}

void TJobFiles::SetCodecThreads(int count)
{
    // A negative count becomes 0 (-3 gives 0); the stored value is what CodecThreads reports.
    count = std::max(count, 0);
    codecThreads_ = count;
    auto apply = [count](std::array<TCodecContextPtr, MAX_STREAMS>& codecs) {
        for (TCodecContextPtr& codec : codecs) {
            // Only contexts not yet opened take the new count; an open codec keeps the count it
            // was opened with, and empty slots are skipped.
            if (codec != nullptr && !avcodec_is_open(codec.get()))
                codec->thread_count = count;
        }
    };
    for (int f = 0; f < nbInputFiles_; ++f)
        apply(inputFiles_[f].codecs);
    for (int f = 0; f < nbOutputFiles_; ++f)
        apply(outputFiles_[f].codecs);
}

void TJobFiles::ReleaseCodecs()
{
    // Encoders first, then decoders; the contexts stay in their tables for Close.
    // (An encoder's two-pass statistics go with its context.)
    for (int f = 0; f < maxFiles_; ++f) {
        // All maxFiles entries are walked, not only the counted ones, so a context left in any
        // entry is closed.
        for (TCodecContextPtr& codec : outputFiles_[f].codecs) {
            if (codec && avcodec_is_open(codec.get()))
                avcodec_close(codec.get());
        }
    }
    // Decoders are closed only after every encoder has been.
    for (int f = 0; f < maxFiles_; ++f) {
        for (TCodecContextPtr& owner : inputFiles_[f].codecs) {
            AVCodecContext* codec = owner.get();
            if (codec && avcodec_is_open(codec))
                avcodec_close(codec);
        }
    }
}

// ---- option keys that act on the files --------------------------------------------

void TJobFiles::ScaleNextInputStream(int stream, double scale)
{
    // The scale goes into the entry that the next OpenInputFile will fill, so it is refused once
    // every entry is in use.
    if (nbInputFiles_ >= maxFiles_)
        throw FFmpegException(FormatText("Too many input files (at most %d)", maxFiles_), ErrorKind::InvalidOption);
    inputFiles_[nbInputFiles_].tsScale[stream] = scale;
}

void TJobFiles::AddStreamToLastOutput(AVMediaType kind)
{
    if (nbOutputFiles_ == 0)
        throw FFmpegException("At least one output file must be specified", ErrorKind::InvalidOption);
    // Streams go to the most recently opened output; in join mode that is the last repeat entry,
    // whose context is the shared muxer.
    const int file = nbOutputFiles_ - 1;
    AVFormatContext* output = outputFiles_[file].context;
    // Any kind other than video or audio adds a subtitle stream.
    if (kind == AVMEDIA_TYPE_VIDEO)
        NewVideoStream(output, file);
    else if (kind == AVMEDIA_TYPE_AUDIO)
        NewAudioStream(output, file);
    else
        NewSubtitleStream(output, file);
}

std::vector<int64_t> TJobFiles::InputFrameRates_mHz() const
{
    std::vector<int64_t> rates_mHz;
    for (int file = 0; file < nbInputFiles_; ++file) {
        const AVFormatContext* input = inputFiles_[file].context.get();
        // At most MAX_STREAMS streams are read, since the decoder table has that many slots; an
        // input without a context counts none.
        const unsigned streams = input ? std::min<unsigned>(input->nb_streams, MAX_STREAMS) : 0;
        for (unsigned stream = 0; stream < streams; ++stream) {
            const AVCodecContext* decoder = inputFiles_[file].codecs[stream].get();
            // Only video decoders with a nonzero time-base numerator count, which also keeps the
            // division below from dividing by zero.
            if (decoder == nullptr || decoder->codec_type != AVMEDIA_TYPE_VIDEO || decoder->time_base.num == 0)
                continue;
            // The rate is the inverse of the time base in thousandths: a time base of 1001/30000
            // gives 30000 × 1000 / 1001 = 29970.03, rounded to 29970.
            rates_mHz.push_back(std::llround(decoder->time_base.den * 1000.0 / decoder->time_base.num));
        }
    }
    return rates_mHz;
}

} // namespace qv

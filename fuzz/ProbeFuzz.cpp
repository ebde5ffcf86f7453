// The probe on arbitrary bytes: once by name (LoadFile on an in-memory file) and once
// through an I/O context over the buffer that the harness opens and attaches, as the
// engine and the player hand their inputs over. Each time the information text, the
// file record and every stream's record (of either kind, so the wrong-kind paths run).
#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "fuzz/FuzzSupport.h"
#include "probe/AVProbe.h"
#include "runtime/FFmpegLoader.h"

namespace {

using namespace qv;

void Describe(TAVProbe& probe)
{
    (void)probe.InfoText();
    TFileStreamInfo file;
    probe.GetFileStreamInfo(file);
    // -1 asks for the first stream of the kind; one past the end is refused.
    for (int index = -1; index <= probe.StreamCount(); ++index) {
        TAudioStreamInfo audio;
        probe.GetAudioStreamInfo(index, audio);
        TVideoStreamInfo video;
        probe.GetVideoStreamInfo(index, video);
    }
    (void)probe.FileName();
    (void)probe.FormatName();
    (void)probe.FormatLongName();
}

// A read-only view of the fuzz input for an AVIOContext.
struct TMemoryReader {
    const uint8_t* data;
    size_t size_bytes;
    size_t position = 0;

    static int Read(void* opaque, uint8_t* buffer, int capacity)
    {
        auto& self = *static_cast<TMemoryReader*>(opaque);
        const size_t count = std::min(static_cast<size_t>(capacity), self.size_bytes - self.position);
        if (count == 0)
            return AVERROR_EOF;
        std::memcpy(buffer, self.data + self.position, count);
        self.position += count;
        return static_cast<int>(count);
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto& self = *static_cast<TMemoryReader*>(opaque);
        const auto size = static_cast<int64_t>(self.size_bytes);
        if (whence & AVSEEK_SIZE)
            return size;
        int64_t target = offset;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: break;
        case SEEK_CUR: target += static_cast<int64_t>(self.position); break;
        case SEEK_END: target += size; break;
        default: return AVERROR(EINVAL);
        }
        if (target < 0 || target > size)
            return AVERROR(EINVAL);
        self.position = static_cast<size_t>(target);
        return target;
    }
};

// The harness's own I/O context over memory: the buffer is ours, and the library may
// have replaced the one it was given, so the release goes by the context's.
struct IOContextDeleter {
    void operator()(AVIOContext* io) const
    {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

void ProbeThroughIOContext(const uint8_t* data, size_t size_bytes)
{
    constexpr int kBufferBytes = 4096;
    TMemoryReader reader{data, size_bytes};
    TLibraryMemoryPtr<uint8_t> buffer(static_cast<uint8_t*>(av_malloc(kBufferBytes)));
    if (buffer == nullptr)
        return;
    std::unique_ptr<AVIOContext, IOContextDeleter> io(avio_alloc_context(
        buffer.get(), kBufferBytes, 0, &reader, &TMemoryReader::Read, nullptr, &TMemoryReader::Seek));
    if (!io)
        return;
    buffer.release(); // the I/O context holds it from here on
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr)
        return;
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&raw, "", nullptr, nullptr) < 0)
        return; // the library freed the format context, not the I/O context
    TInputFormatPtr input(raw);
    int result;
    {
        std::lock_guard lock(CodecLock());
        result = avformat_find_stream_info(input.get(), nullptr);
    }
    if (result < 0)
        return;
    TAVProbe probe;
    probe.AttachContext(input.get());
    Describe(probe);
    probe.Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qv::fuzz::InitOnce();
    static qv::fuzz::TMemoryFile file("probe-input");
    file.Write(data, size);
    {
        TAVProbe probe;
        if (probe.LoadFile(file.Path()))
            Describe(probe);
    }
    ProbeThroughIOContext(data, size);
    return 0;
}

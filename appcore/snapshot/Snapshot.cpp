/*
 * Keeps the snapshot folder and picture type in system.ini, picks the next free snapshot file
 * name, and writes GIF files. WriteGif passes the bitmap through a filter graph that builds a
 * palette for this picture and maps the pixels to 8-bit indexes. It then encodes that one frame
 * with the GIF encoder and writes it through the GIF muxer. Each step runs only while result is
 * non-negative, so the first failing step skips the rest, and its code becomes the error text.
 */
#include "appcore/snapshot/Snapshot.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "appcore/catalogue/JobMapping.h"
#include "appcore/settings/AppSettings.h"
#include "platform/Bitmap.h"
#include "platform/IniFile.h"
#include "runtime/LibraryErrors.h"
#include "runtime/LibraryHandles.h"

namespace qv::app {

namespace {

bool Exists(const std::string& name)
{
    struct stat info {};
    // Any name that stat can reach counts, a folder included.
    return ::stat(name.c_str(), &info) == 0;
}

} // namespace

std::string SnapshotFolder()
{
    if (TIniFile(SettingsFileName()).Exists()) {
        const std::string saved = ReadSetting("SnapShot", "Dir", "Error");
        // The saved folder is returned even when it cannot be created.
        if (!saved.empty() && saved != "Error") {
            MakeFolders(saved);
            return saved;
        }
    }
    const std::string folder = DefaultSnapshotFolder();
    MakeFolders(folder);
    WriteSetting("SnapShot", "Dir", folder);
    return folder;
}

const std::array<TPictureTypeInfo, 4>& PictureTypes()
{
    // PictureTypeInfo indexes this array by the enum's value, so the order must follow
    // TPictureType.
    static const std::array<TPictureTypeInfo, 4> kTypes = {{
        {TPictureType::ptBmp, "BMP", ".bmp", "BMP图片"},
        {TPictureType::ptJpg, "JPG", ".jpg", "JPG图片"},
        {TPictureType::ptGif, "GIF", ".gif", "GIF图片"},
        {TPictureType::ptPng, "PNG", ".png", "PNG图片"},
    }};
    return kTypes;
}

const TPictureTypeInfo& PictureTypeInfo(TPictureType type)
{
    return PictureTypes()[static_cast<size_t>(type)];
}

TPictureType SnapshotType()
{
    if (TIniFile(SettingsFileName()).Exists()) {
        const std::string saved = ReadSetting("SnapShot", "Picture", "Error");
        for (const TPictureTypeInfo& info : PictureTypes()) {
            // The match is exact; for example, "bmp" matches nothing and BMP is written back.
            if (saved == info.name)
                return info.type;
        }
    }
    WriteSnapshotType(TPictureType::ptBmp);
    return TPictureType::ptBmp;
}

bool WriteSnapshotType(TPictureType type)
{
    return WriteSetting("SnapShot", "Picture", PictureTypeInfo(type).name);
}

bool WriteSnapshotFolder(const std::string& folder)
{
    return FolderExists(folder) && WriteSetting("SnapShot", "Dir", folder);
}

std::string NextSnapshotName(const std::string& folder, const std::string& previewFile, TPictureType type)
{
    const std::string extension = PictureTypeInfo(type).extension;
    const std::string base = WithoutExtension(FileNamePart(previewFile));
    // For example, with previewFile "/v/clip.mp4" and only clip_1.jpg present in the folder, the
    // result is clip_2.jpg in that folder. The first gap is taken, so a deleted number is reused.
    for (int n = 1;; ++n) {
        const std::string name = JoinPath(folder, base + "_" + std::to_string(n) + extension);
        if (!Exists(name))
            return name;
    }
}

bool WriteGif(const TBitmap& picture, const std::string& fileName, std::string& error)
{
    if (picture.Empty()) {
        error = "no picture";
        return false;
    }
    const int width = picture.Width(), height = picture.Height();
    // bgr24 → a palette made for this picture → pal8, in one graph.
    TFilterGraphPtr graph(avfilter_graph_alloc());
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    char arguments[128];
    // The buffer source is told the size, pixel format and timing of the one frame that will be
    // fed.
    std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", width,
                  height, AV_PIX_FMT_BGR24);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    // A failed allocation becomes ENOMEM, which skips every later step.
    int result = graph && outputs && inputs ? 0 : AVERROR(ENOMEM);
    if (result >= 0)
        result = avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", arguments, nullptr,
                                              graph.get());
    if (result >= 0)
        result = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                              graph.get());
    if (result >= 0) {
        // The names are duplicated with av_strdup because avfilter_inout_free frees them. "in"
        // names the source's open output, and "out" names the sink's open input, for the parsed
        // graph to connect.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        // split feeds one copy to palettegen, which makes a palette per frame, and the other copy
        // with that palette to paletteuse.
        result = avfilter_graph_parse_ptr(graph.get(), "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse",
                                          &inputs, &outputs, nullptr);
    }
    // Freed on every path, since parsing may have taken or changed the lists.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (result >= 0)
        result = avfilter_graph_config(graph.get(), nullptr);

    TFramePtr frame(av_frame_alloc());
    if (result >= 0 && !frame)
        result = AVERROR(ENOMEM);
    if (result >= 0) {
        frame->format = AV_PIX_FMT_BGR24;
        frame->width = width;
        frame->height = height;
        frame->pts = 0;
        // av_frame_get_buffer may pad each row, so the copy below advances by linesize rather than
        // by width times 3.
        result = av_frame_get_buffer(frame.get(), 0);
    }
    if (result >= 0) {
        for (int row = 0; row < height; ++row)
            std::copy_n(picture.ScanLine(row), width * 3, frame->data[0] + static_cast<ptrdiff_t>(row) * frame->linesize[0]);
        result = av_buffersrc_add_frame_flags(source, frame.get(), 0);
    }
    if (result >= 0)
        result = av_buffersrc_add_frame_flags(source, nullptr, 0); // end: palettegen gives its palette
    TFramePtr paletted(av_frame_alloc());
    if (result >= 0)
        result = paletted ? av_buffersink_get_frame(sink, paletted.get()) : AVERROR(ENOMEM);

    // One picture through FFmpeg's GIF encoder and GIF muxer.
    const AVCodec* gif = avcodec_find_encoder(AV_CODEC_ID_GIF);
    TCodecContextPtr encoder(gif ? avcodec_alloc_context3(gif) : nullptr);
    if (result >= 0 && !encoder)
        result = AVERROR_ENCODER_NOT_FOUND;
    if (result >= 0) {
        encoder->width = width;
        encoder->height = height;
        encoder->pix_fmt = AV_PIX_FMT_PAL8;
        encoder->time_base = AVRational{1, 25};
        result = avcodec_open2(encoder.get(), gif, nullptr);
    }
    AVFormatContext* raw = nullptr;
    if (result >= 0)
        result = avformat_alloc_output_context2(&raw, nullptr, "gif", fileName.c_str());
    // The file is opened and closed here (avio_open / avio_closep): a bare context to free.
    TFormatContextPtr muxer(raw);
    AVStream* stream = result >= 0 ? avformat_new_stream(muxer.get(), nullptr) : nullptr;
    if (result >= 0 && stream == nullptr)
        result = AVERROR(ENOMEM);
    if (result >= 0) {
        // The muxer may change the stream's time base in write_header, which is why packets are
        // rescaled below.
        stream->time_base = encoder->time_base;
        result = avcodec_parameters_from_context(stream->codecpar, encoder.get());
    }
    if (result >= 0)
        result = avio_open(&muxer->pb, fileName.c_str(), AVIO_FLAG_WRITE);
    // Remembered so that a later failure still closes the file and removes it.
    bool opened = result >= 0;
    if (result >= 0)
        result = avformat_write_header(muxer.get(), nullptr);
    if (result >= 0)
        result = avcodec_send_frame(encoder.get(), paletted.get());
    if (result >= 0)
        result = avcodec_send_frame(encoder.get(), nullptr);
    TPacketPtr packet(av_packet_alloc());
    if (result >= 0 && !packet)
        result = AVERROR(ENOMEM);
    while (result >= 0) {
        result = avcodec_receive_packet(encoder.get(), packet.get());
        if (result == AVERROR_EOF) {
            // End of stream is the normal finish, not an error.
            result = 0;
            break;
        }
        if (result >= 0) {
            packet->stream_index = 0;
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            result = av_write_frame(muxer.get(), packet.get());
            av_packet_unref(packet.get());
        }
    }
    if (result >= 0)
        result = av_write_trailer(muxer.get());
    if (opened)
        avio_closep(&muxer->pb);
    if (result < 0) {
        error = LibraryErrorText(result);
        // A partly written file is removed, so a failed snapshot leaves nothing behind.
        if (opened)
            std::remove(fileName.c_str());
        return false;
    }
    return true;
}

} // namespace qv::app

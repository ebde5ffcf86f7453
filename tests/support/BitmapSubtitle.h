// A bitmap subtitle for the tests that draw their own (the ffmpeg program cannot): one
// 64x16 rectangle of the caller's one-byte pixels and four-colour palette.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qv::test {

struct TBitmapSubtitle {
    AVSubtitleRect rect{};
    AVSubtitleRect* rects[1] = {&rect};
    AVSubtitle subtitle{};

    TBitmapSubtitle(int x, int y, uint8_t* pixels, uint32_t* palette, uint32_t shown_ms)
    {
        rect.x = x;
        rect.y = y;
        rect.w = 64;
        rect.h = 16;
        rect.nb_colors = 4;
        rect.type = SUBTITLE_BITMAP;
        rect.data[0] = pixels;
        rect.linesize[0] = 64;
        rect.data[1] = reinterpret_cast<uint8_t*>(palette);
        subtitle.end_display_time = shown_ms;
        subtitle.num_rects = 1;
        subtitle.rects = rects;
    }
    TBitmapSubtitle(const TBitmapSubtitle&) = delete;
    TBitmapSubtitle& operator=(const TBitmapSubtitle&) = delete;
};

} // namespace qv::test

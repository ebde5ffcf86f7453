// The display's rules on their own: where a picture is drawn, and how a bitmap subtitle is
// blended into a YUV 4:2:0 picture.
#include <gtest/gtest.h>

#include "player/PlayContext.h"

using namespace qv;

TEST(DisplayRules, PictureRectangle)
{
    const struct {
        float aspect;
        int width, height;
        AVRational sar;
        int areaWidth, areaHeight;
        SDL_Rect expected;
    } cases[] = {
        {0, 720, 576, {16, 15}, 800, 480, {80, 0, 640, 480}},  // 4:3 from the pixel aspect
        {-1, 720, 576, {16, 15}, 800, 480, {0, 0, 800, 480}},  // fill the area
        {0, 320, 240, {0, 1}, 320, 240, {0, 0, 320, 240}},     // unknown pixel aspect: square
        {0, 640, 360, {1, 1}, 640, 480, {0, 60, 640, 360}},    // wide picture: bars above and below
        {16.0f / 9, 720, 576, {16, 15}, 640, 480, {0, 60, 640, 360}}, // forced aspect
        {0, 641, 480, {1, 1}, 641, 480, {0, 0, 640, 480}},     // even width
    };
    for (const auto& c : cases) {
        const SDL_Rect r = PictureRect(c.aspect, c.width, c.height, c.sar, c.areaWidth, c.areaHeight);
        EXPECT_EQ(r.x, c.expected.x) << c.width << "x" << c.height << " aspect " << c.aspect;
        EXPECT_EQ(r.y, c.expected.y) << c.width << "x" << c.height << " aspect " << c.aspect;
        EXPECT_EQ(r.w, c.expected.w) << c.width << "x" << c.height << " aspect " << c.aspect;
        EXPECT_EQ(r.h, c.expected.h) << c.width << "x" << c.height << " aspect " << c.aspect;
    }
}

TEST(DisplayRules, PaletteToStudioRangeYuv)
{
    const struct {
        uint32_t argb;
        uint8_t yuva[4];
    } cases[] = {
        {0xFFFFFFFF, {235, 128, 128, 255}},
        {0xFF000000, {16, 128, 128, 255}},
        {0x80FF0000, {81, 90, 240, 128}},
    };
    for (const auto& c : cases) {
        uint8_t yuva[4];
        RgbaToYuva(c.argb, yuva);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(yuva[i], c.yuva[i]) << std::hex << c.argb << " component " << i;
    }
}

// A white opaque 3x3 rectangle at (1,1) on a black 4x4 picture: luma is replaced where it
// covers; each chroma sample blends with the alpha of the covered pixels of its block / 4.
TEST(DisplayRules, SubtitleBlendCoversPartialChromaBlocks)
{
    uint8_t indexes[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t palette[4];
    RgbaToYuva(0xFFFFFFFF, palette);
    // Make chroma distinct from the picture's so that blending shows.
    palette[1] = 200;
    palette[2] = 40;
    AVSubtitleRect rect{};
    rect.x = 1;
    rect.y = 1;
    rect.w = 3;
    rect.h = 3;
    rect.nb_colors = 1;
    rect.data[0] = indexes;
    rect.data[1] = palette;
    rect.linesize[0] = 3;
    std::vector<uint8_t> y(16, 16), u(4, 128), v(4, 128);
    uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    const int pitches[3] = {4, 2, 2};
    BlendSubtitleRect(rect, planes, pitches, 4, 4);
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(y[row * 4 + col], (row >= 1 && col >= 1) ? 235 : 16) << row << "," << col;
    }
    // Block (0,0): one covered pixel, alpha 255 >> 2 = 63, s = 0:
    //   ((255 - 63) * 128 + 63 * 200) / 255 = 145.
    EXPECT_EQ(u[0], ((255 - 63) * 128 + 63 * 200) / 255);
    // Blocks (1,0) and (0,1): two covered pixels, alpha 127, s = 1.
    EXPECT_EQ(u[1], ((255 - 127) * (128 << 1) + 127 * 400) / (255 << 1));
    EXPECT_EQ(u[2], u[1]);
    // Block (1,1): four covered pixels, alpha 255, s = 2: the palette's value.
    EXPECT_EQ(u[3], 200);
    EXPECT_EQ(v[3], 40);
}

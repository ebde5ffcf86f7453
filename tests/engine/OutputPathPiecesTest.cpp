// The pieces of the audio and video output paths that work on plain numbers and single
// pictures: timing decisions, crop bands across a size change, volume, the BGR bitmap
// conversion used by the custom hook and the preview, and the per-picture deinterlacer.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "engine/Engine.h"
#include "engine/transcode/AudioPath.h"
#include "engine/transcode/OutputSync.h"
#include "engine/transcode/VideoPath.h"

using namespace qv;

namespace {

using Action = TAudioSyncAction;

// One expected outcome of DecideAudioSync. Only the count used by the expected action is compared:
// inputSamples for asDrop and asInsert, compensation for asCompensate.
struct AudioSyncCase {
    const char* name;
    TAudioSyncInput in;
    Action action;
    int64_t inputSamples;   // asDrop / asInsert
    int compensation;       // asCompensate
    int64_t syncPosition;   // after the decision
};

// Every case uses a drift threshold of 0.1 s, which is 4410 samples at 44100 Hz.
TAudioSyncInput Audio(int method, double inTime_s, int64_t position, int64_t queued, int encRate, int decRate,
                      bool atStart)
{
    TAudioSyncInput in;
    in.method = method;
    in.inTime_s = inTime_s;
    in.syncPosition = position;
    in.queuedSamples = queued;
    in.encRate = encRate;
    in.decRate = decRate;
    in.atStart = atStart;
    in.driftThreshold_s = 0.1;
    return in;
}

// Sets the timestamp precision, the tick within which the running position is kept.
TAudioSyncInput WithTick(TAudioSyncInput in, double tick_s)
{
    in.inPrecision_s = tick_s;
    return in;
}

} // namespace

// Positions are in output samples: 2.0 s at 44100 Hz is 88200, and subtracting the 1000 queued
// samples gives 87200. A timestamp of 0.035 s is 1543.5 samples, 7.5 from 1536 and inside a 1 ms
// tick of 44.1 samples, so 1536 is kept; 0.05 s is 2205 samples, which is beyond the tick.
TEST(AudioSync, DecisionsFollowMethodStartAndDriftThreshold)
{
    // Under method 1, 0.2 s is 8820 samples, above the 4410 threshold, so 8820 are inserted unless
    // 8820 queued in the FIFO already cover it. With encRate 22050, a 0.5 s gap is 11025 output
    // samples, or 22050 at the 44100 input rate. Method 100 clamps the correction: 0.05 s (2205
    // samples) gives 100, 44100 - 44040 gives 60, and 0 - 2000 gives -100.
    const AudioSyncCase cases[] = {
        // "async" 0 follows the input timestamps, minus what waits in the FIFO.
        {"method0 follows timestamps", Audio(0, 2.0, 5, 1000, 44100, 44100, true), Action::asNone, 0, 0, 88200 - 1000},
        {"method0 never corrects", Audio(0, 0.5, 0, 0, 44100, 44100, true), Action::asNone, 0, 0, 22050},
        // Millisecond timestamps of 1536-sample frames at 44100 Hz are up to half a
        // millisecond off: the running position stays while it lies within a tick.
        {"method0 keeps the position within a tick ahead", WithTick(Audio(0, 0.0350, 1536, 0, 44100, 44100, false), 0.001),
         Action::asNone, 0, 0, 1536},
        {"method0 keeps the position within a tick behind", WithTick(Audio(0, 0.0345, 1536, 0, 44100, 44100, false), 0.001),
         Action::asNone, 0, 0, 1536},
        {"method0 follows a gap beyond the tick", WithTick(Audio(0, 0.0500, 1536, 0, 44100, 44100, false), 0.001),
         Action::asNone, 0, 0, 2205},
        {"method0 never moves back", WithTick(Audio(0, 0.0100, 1536, 0, 44100, 44100, false), 0.001), Action::asNone, 0,
         0, 1536},
        // A late start is padded with silence, an early one loses samples.
        {"late start inserts silence", Audio(1, 0.5, 0, 0, 44100, 44100, true), Action::asInsert, 22050, 0, 0},
        {"early start drops", Audio(1, 0.0, 8820, 0, 44100, 44100, true), Action::asDrop, 8820, 0, 8820},
        // The inserted amount is counted in input samples.
        {"insert at the input rate", Audio(1, 0.5, 0, 0, 22050, 44100, true), Action::asInsert, 22050, 0, 0},
        // 50 samples or less: nothing, even at the start.
        {"50 samples is tolerated", Audio(1, 1.0, 44050, 0, 44100, 44100, true), Action::asNone, 0, 0, 44050},
        {"51 samples at start", Audio(1, 1.0, 44049, 0, 44100, 44100, true), Action::asInsert, 51, 0, 44049},
        // Past the start, only drift beyond the threshold (0.1 s) is corrected by method 1.
        {"small drift after start", Audio(1, 0.05, 0, 0, 44100, 44100, false), Action::asNone, 0, 0, 0},
        {"large drift after start", Audio(1, 0.2, 0, 0, 44100, 44100, false), Action::asInsert, 8820, 0, 0},
        {"FIFO counts as output", Audio(1, 0.2, 0, 8820, 44100, 44100, false), Action::asNone, 0, 0, 0},
        // Methods above 1 stretch through the resampler, bounded by the method's value.
        {"compensate bounded", Audio(100, 0.05, 0, 0, 44100, 44100, false), Action::asCompensate, 0, 100, 0},
        {"compensate small", Audio(100, 1.0, 44040, 0, 44100, 44100, false), Action::asCompensate, 0, 60, 44040},
        {"compensate negative", Audio(100, 0.0, 2000, 0, 44100, 44100, false), Action::asCompensate, 0, -100, 2000},
        {"method>1 still fixes the start", Audio(100, 0.5, 0, 0, 44100, 44100, true), Action::asInsert, 22050, 0, 0},
    };
    for (const AudioSyncCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TAudioSyncDecision d = DecideAudioSync(c.in);
        EXPECT_EQ(d.action, c.action);
        EXPECT_EQ(d.syncPosition, c.syncPosition);
        if (c.action == Action::asDrop || c.action == Action::asInsert) {
            EXPECT_EQ(d.inputSamples, c.inputSamples);
        }
        if (c.action == Action::asCompensate) {
            EXPECT_EQ(d.compensation, c.compensation);
        }
    }
}

// Positions and sync times are in frames. With method -1 at a constant rate, sync time 13 against
// position 10 gives 3 frames, the current one plus two copies, while a lead of 1 is output once.
// Method 0 outputs every frame once and moves the position to the sync time (3.4 to 3, 20 to 20).
// Method 2 also jumps, from 10 to 11 for 10.7. At a variable rate, 9.3 is dropped while 9.5 is
// kept.
TEST(VideoSync, DropsAndDuplicatesByMethodAndContainer)
{
    struct Case {
        const char* name;
        int method;
        bool variableRate;
        double syncTime;
        int64_t position;
        int frames;
        int64_t positionAfter;
    } cases[] = {
        {"regular constant rate", -1, false, 10.0, 10, 1, 10},
        {"gap of three frames duplicates two", -1, false, 13.0, 10, 3, 10},
        {"small lead is tolerated", -1, false, 11.0, 10, 1, 10},
        {"far behind drops", 1, false, 8.8, 10, 0, 10},
        {"vsync 0 never drops", 0, false, 3.4, 10, 1, 3},
        {"vsync 0 never duplicates", 0, false, 20.0, 10, 1, 20},
        {"variable rate never duplicates", -1, true, 13.0, 10, 1, 13},
        {"variable rate drops early frames", -1, true, 9.3, 10, 0, 10},
        {"variable rate keeps slightly early", -1, true, 9.5, 10, 1, 10},
        {"vsync 2 jumps forward", 2, false, 10.7, 10, 1, 11},
        {"vsync 1 ignores the muxer's variable rate", 1, true, 13.0, 10, 3, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TVideoSyncDecision d = DecideVideoSync(c.method, c.variableRate, c.syncTime, c.position);
        EXPECT_EQ(d.frameCount, c.frames);
        EXPECT_EQ(d.syncPosition, c.positionAfter);
    }
}

// 1000000/66667 is 14.99992 fps; with a 16-bit limit it is expected as the shorter 15/1, and as a
// whole rate it rounds to 15. 24000/1001 (23.976 fps) rounds to 24, and 1/3 is raised to the
// minimum of 1.
TEST(VideoRate, BroughtWithinWhatTheEncoderOrContainerExpresses)
{
    struct Case {
        const char* name;
        TFrameRate rate;
        TRateLimit limit;
        TFrameRate fitted;
    } cases[] = {
        {"15 fps stored as 1000000/66667 fits 16 bits", {1000000, 66667}, TRateLimit::rlSixteenBitDenominator, {15, 1}},
        {"NTSC is within 16 bits", {30000, 1001}, TRateLimit::rlSixteenBitDenominator, {30000, 1001}},
        {"23.976 declared whole is 24", {24000, 1001}, TRateLimit::rlWholeRate, {24, 1}},
        {"14.99992 declared whole is 15", {1000000, 66667}, TRateLimit::rlWholeRate, {15, 1}},
        {"a slow rate stays at least 1", {1, 3}, TRateLimit::rlWholeRate, {1, 1}},
        {"no limit keeps the fraction", {1000000, 66667}, TRateLimit::rlAny, {1000000, 66667}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TFrameRate fitted = FitVideoRate(c.rate, c.limit);
        EXPECT_EQ(fitted.num, c.fitted.num);
        EXPECT_EQ(fitted.den, c.fitted.den);
    }
    // A rate whose fraction has no short form: the closest one with 16-bit terms.
    const TFrameRate cut = FitVideoRate({120000, 1001}, TRateLimit::rlSixteenBitDenominator);
    EXPECT_LE(cut.num, 65535);
    EXPECT_LE(cut.den, 65535);
    EXPECT_NEAR(static_cast<double>(cut.num) / cut.den, 120000.0 / 1001, 1e-5);
}

// The cases show the rule: the wanted count is kept when it is offered or when no list is given;
// otherwise the largest offered count below it is chosen, or, when none is below, the closest
// above it (1 wanted from {2, 6} gives 2).
TEST(ChannelCount, TheEncodersOwnOrTheClosest)
{
    const struct {
        const char* name;
        int wanted;
        std::vector<int> offered;
        int chosen;
    } cases[] = {
        {"5.1 to an MP3 encoder is stereo", 6, {1, 2}, 2},
        {"stereo is taken as it is", 2, {1, 2}, 2},
        {"more channels than asked only when none is fewer", 1, {2, 6}, 2},
        {"the most below", 8, {1, 2, 6}, 6},
        {"any count without a list", 6, {}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChooseChannelCount(c.wanted, c.offered), c.chosen);
    }
}

TEST(CropBands, CarriedOverProportionallyAndEven)
{
    // Bands are top, bottom, left, right. Halving the size from 320x240 to 160x120 turns 20, 16
    // and 8 into 10, 8 and 4; doubling the size turns 20 into 40 and 8 into 16.
    const TCropBands initial{20, 10, 16, 8};
    const TCropBands half = ScaleCropBands(initial, 320, 240, 160, 120);
    EXPECT_EQ(half.top, 10);
    EXPECT_EQ(half.bottom, 4);   // 5, kept even
    EXPECT_EQ(half.left, 8);
    EXPECT_EQ(half.right, 4);
    const TCropBands bigger = ScaleCropBands(initial, 320, 240, 640, 480);
    EXPECT_EQ(bigger.top, 40);
    EXPECT_EQ(bigger.right, 16);
    // Empty bands stay empty at any size.
    EXPECT_FALSE(ScaleCropBands(TCropBands{}, 320, 240, 640, 480).Any());
}

// ---- volume -------------------------------------------------------------------------

namespace {

// Allocates an audio frame with the given format, the default layout for the channel count, and
// the given number of samples at 44100 Hz. EXPECT_GE only records an allocation failure and still
// returns the frame.
TFramePtr AudioFrame(AVSampleFormat format, int channels, int samples)
{
    TFramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->nb_samples = samples;
    frame->sample_rate = 44100;
    av_channel_layout_default(&frame->ch_layout, channels);
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

} // namespace

// Volume 256 is unity, so 128 halves the samples and 1024 quadruples them. For S16, 1000 gives
// (128000 + 128) >> 8 = 500, and -1000 gives -127872 >> 8 = -500 because the shift rounds down; 3
// gives (384 + 128) >> 8 = 2.
TEST(Volume, ScalesWithRoundingAndClipsInEveryLayout)
{
    {
        const TFramePtr owned = AudioFrame(AV_SAMPLE_FMT_S16, 2, 3);
        AVFrame* frame = owned.get();
        auto* s = reinterpret_cast<int16_t*>(frame->data[0]);
        const int16_t in[6] = {1000, -1000, 32767, -32768, 3, 20000};
        std::memcpy(s, in, sizeof in);
        ApplyVolume(frame, 128);
        EXPECT_EQ(s[0], 500);
        EXPECT_EQ(s[1], -500);
        EXPECT_EQ(s[2], 16384);  // (32767 * 128 + 128) >> 8
        EXPECT_EQ(s[3], -16384);
        EXPECT_EQ(s[4], 2);      // rounded
        std::memcpy(s, in, sizeof in);
        // At 1024, 1000 becomes 4000, while 32767, -32768 and 20000 (which would become 80000) go
        // past the 16-bit range and are clipped.
        ApplyVolume(frame, 1024);
        EXPECT_EQ(s[0], 4000);
        EXPECT_EQ(s[2], 32767);  // clipped
        EXPECT_EQ(s[3], -32768);
        EXPECT_EQ(s[5], 32767);
    }
    {
        // Planar float: every plane, clipped to full scale.
        const TFramePtr owned = AudioFrame(AV_SAMPLE_FMT_FLTP, 2, 2);
        AVFrame* frame = owned.get();
        auto* left = reinterpret_cast<float*>(frame->data[0]);
        auto* right = reinterpret_cast<float*>(frame->data[1]);
        left[0] = 0.5f, left[1] = -0.9f, right[0] = 0.25f, right[1] = 0.8f;
        // 512 doubles each sample: 0.25 becomes 0.5 and 0.5 reaches exactly 1.0, while -0.9 and
        // 0.8 overshoot to -1.8 and 1.6 and are clipped to -1 and 1.
        ApplyVolume(frame, 512);
        EXPECT_FLOAT_EQ(left[0], 1.0f);
        EXPECT_FLOAT_EQ(left[1], -1.0f);
        EXPECT_FLOAT_EQ(right[0], 0.5f);
        EXPECT_FLOAT_EQ(right[1], 1.0f);
    }
    {
        // Unsigned 8-bit is scaled around its midpoint.
        const TFramePtr owned = AudioFrame(AV_SAMPLE_FMT_U8, 1, 3);
        AVFrame* frame = owned.get();
        frame->data[0][0] = 128, frame->data[0][1] = 228, frame->data[0][2] = 0;
        // Halving works around 128: 228 is 100 above and becomes 178, 0 is 128 below and becomes
        // 64, and 128 itself stays.
        ApplyVolume(frame, 128);
        EXPECT_EQ(frame->data[0][0], 128);
        EXPECT_EQ(frame->data[0][1], 178);
        EXPECT_EQ(frame->data[0][2], 64);
    }
}

// ---- pictures ----------------------------------------------------------------------

namespace {

// Allocates a video frame of the given format and size with its buffers; a failed allocation is
// only recorded.
TFramePtr Picture(AVPixelFormat format, int width, int height)
{
    TFramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

// A colour picture with smooth gradients, so that conversions keep it closely.
void PaintGradient(AVFrame* frame)
{
    // The gradient is drawn as BGR24, with blue 40..189 across, green 60..179 down and red at 128,
    // so every value stays away from 0 and 255. It is loaded into the painter's bitmap and then
    // written into the target frame through a fresh BGR24 buffer.
    TRgbPicture painter;
    TFramePtr rgb = Picture(AV_PIX_FMT_BGR24, frame->width, frame->height);
    for (int y = 0; y < frame->height; ++y) {
        uint8_t* row = rgb->data[0] + y * rgb->linesize[0];
        for (int x = 0; x < frame->width; ++x) {
            row[3 * x + 0] = static_cast<uint8_t>(40 + x * 150 / frame->width);
            row[3 * x + 1] = static_cast<uint8_t>(60 + y * 120 / frame->height);
            row[3 * x + 2] = 128;
        }
    }
    ASSERT_TRUE(PictureToBitmap(painter, rgb.get()));
    painter.direct = false;
    painter.rgb = Picture(AV_PIX_FMT_BGR24, frame->width, frame->height);
    ASSERT_TRUE(BitmapToPicture(painter, frame));
}

} // namespace

TEST(RgbBitmap, RoundTripKeepsThePictureAndCarriesEdits)
{
    struct Case {
        AVPixelFormat format;
        int width, height;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, 64, 48},
        {AV_PIX_FMT_YUV420P, 33, 17},   // odd size goes through the scaler
        {AV_PIX_FMT_BGR24, 64, 48},     // rows of the bitmap's size: copied as they are
        {AV_PIX_FMT_BGR24, 30, 20},     // row padding differs: through the scaler
        {AV_PIX_FMT_RGB24, 40, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.format) + std::string(" ") + std::to_string(c.width));
        TFramePtr picture = Picture(c.format, c.width, c.height);
        PaintGradient(picture.get());
        // The clone shares the picture's buffers, so making it writable gives it its own copy;
        // without that, the later comparison would read the converted data on both sides.
        TFramePtr original(av_frame_clone(picture.get()));
        ASSERT_GE(av_frame_make_writable(original.get()), 0);
        av_frame_copy(original.get(), picture.get());

        TRgbPicture state;
        ASSERT_TRUE(PictureToBitmap(state, picture.get()));
        ASSERT_EQ(state.bitmap.Width(), c.width);
        ASSERT_EQ(state.bitmap.Height(), c.height);
        // Unchanged bitmap back: the picture stays close to what it was.
        ASSERT_TRUE(BitmapToPicture(state, picture.get()));
        // An unchanged round trip may move first-plane bytes by at most 6; for packed formats,
        // only the first width bytes of each row are compared.
        int worst = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                worst = std::max(worst, std::abs(picture->data[0][y * picture->linesize[0] + x] -
                                                 original->data[0][y * original->linesize[0] + x]));
        EXPECT_LE(worst, 6);

        // Painting the bitmap white makes a white picture.
        ASSERT_TRUE(PictureToBitmap(state, picture.get()));
        // Byte 255 in every channel of every pixel makes the bitmap white.
        for (int y = 0; y < c.height; ++y)
            std::memset(state.bitmap.ScanLine(y), 255, static_cast<size_t>(c.width) * 3);
        ASSERT_TRUE(BitmapToPicture(state, picture.get()));
        TRgbPicture check;
        ASSERT_TRUE(PictureToBitmap(check, picture.get()));
        // Reads the green byte of the middle pixel after converting back, allowing up to 5 below
        // 255 for conversion loss.
        EXPECT_GE(check.bitmap.ScanLine(c.height / 2)[3 * (c.width / 2) + 1], 250);
    }
}

// Rows alternating between 40 and 200 form a comb in every plane; the 4:2:0 chroma planes are half
// size, 16 by 8.
TEST(Deinterlace, SmoothsAlternatingLinesAndRefusesPackedFormats)
{
    TFramePtr source = Picture(AV_PIX_FMT_YUV420P, 32, 16);
    for (int p = 0; p < 3; ++p) {
        const int height = p == 0 ? 16 : 8;
        for (int y = 0; y < height; ++y)
            std::memset(source->data[p] + y * source->linesize[p], y % 2 ? 200 : 40, p == 0 ? 32 : 16);
    }
    TFramePtr out = Picture(AV_PIX_FMT_YUV420P, 32, 16);
    ASSERT_TRUE(DeinterlacePicture(out.get(), source.get()));
    // The even field stays; each odd line is rebuilt from (-1 4 2 4 -1)/8 of the lines
    // around it, which removes the comb.
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(out->data[0][y * out->linesize[0] + 5], 40) << "line " << y;
    // For an odd line, the taps give (-200 + 4*40 + 2*200 + 4*40 - 200) / 8 = 320 / 8 = 40, which
    // matches the even lines; chroma row 3 is also odd.
    EXPECT_EQ(out->data[1][3 * out->linesize[1] + 2], 40);

    // A vertical ramp (no comb) comes through as it was.
    for (int y = 0; y < 16; ++y)
        std::memset(source->data[0] + y * source->linesize[0], 10 * y, 32);
    ASSERT_TRUE(DeinterlacePicture(out.get(), source.get()));
    // Rows 2 to 13 have two neighbours on each side. On the ramp 10y the taps sum to 8*10y, which
    // divided by 8 gives 10y, so a linear ramp comes through unchanged.
    for (int y = 2; y < 14; ++y)
        EXPECT_EQ(out->data[0][y * out->linesize[0] + 7], 10 * y) << "line " << y;

    TFramePtr packed = Picture(AV_PIX_FMT_RGB24, 32, 16);
    TFramePtr packedOut = Picture(AV_PIX_FMT_RGB24, 32, 16);
    // Packed RGB24 is refused, and the call returns false.
    EXPECT_FALSE(DeinterlacePicture(packedOut.get(), packed.get()));
}

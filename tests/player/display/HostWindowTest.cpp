// The player drawing into a host's X11 window on a real display. The window's contents are
// read back through a connection of the test's own to the X server.
#include <cmath>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "PlayerTestSupport.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace qv;
using namespace qv::test;

namespace {

constexpr unsigned long kGrey = 0x404040;

class HostWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::unsetenv("SDL_VIDEODRIVER");
        // The software renderer: an OpenGL one on Xvfb would load Mesa, whose driver
        // keeps allocations past its unloading that the leak checker cannot attribute.
        ::setenv("SDL_RENDER_DRIVER", "software", 1);
        LoadPlayerLibraries();
        // One connection for the whole program: the X server resets when its last client
        // goes, and a connection made during the reset fails.
        static Display* const connection = [] {
            Display* opened = XOpenDisplay(nullptr);
            for (int i = 0; !opened && i < 40; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                opened = XOpenDisplay(nullptr);
            }
            return opened;
        }();
        display_ = connection;
        ASSERT_NE(display_, nullptr) << "no X display";
    }
    void TearDown() override
    {
        if (window_)
            XDestroyWindow(display_, window_);
        if (display_)
            XSync(display_, False);
    }

    // A mapped grey window of the size.
    Window MakeWindow(int width, int height)
    {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, kGrey);
        XMapWindow(display_, window_);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return window_;
    }

    unsigned long Pixel(int x, int y)
    {
        XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            return 0xFFFFFFFF;
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    // Waits until the pixel satisfies the test (pictures arrive on the player's threads).
    template <typename Test>
    bool WaitForPixel(int x, int y, Test test, int timeout_ms = 3000)
    {
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            if (test(Pixel(x, y)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    Display* display_ = nullptr;
    Window window_ = 0;
};

bool IsBlack(unsigned long pixel)
{
    return (pixel & 0xF0F0F0) == 0;
}

bool IsPicture(unsigned long pixel)
{
    return pixel != kGrey && !IsBlack(pixel);
}

} // namespace

// A 720x576 picture with 16:15 pixels is 4:3: in an 800x480 window it is drawn 640x480 at
// x = 80 between black bars; with AspectRatio -1 it fills the window. The window keeps its size.
TEST_F(HostWindowTest, PictureKeepsItsAspectBetweenBars)
{
    const Window window = MakeWindow(800, 480);
    TFFPlayer player;
    EventRecorder events(player);
    ASSERT_TRUE(player.Open(PlayerFixture("pal.mkv"), window, true)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psPause));
    EXPECT_TRUE(WaitForPixel(400, 240, IsPicture)) << std::hex << Pixel(400, 240);
    EXPECT_TRUE(IsBlack(Pixel(40, 240))) << std::hex << Pixel(40, 240);
    EXPECT_TRUE(IsBlack(Pixel(760, 240))) << std::hex << Pixel(760, 240);
    EXPECT_TRUE(IsPicture(Pixel(90, 240))) << std::hex << Pixel(90, 240);
    EXPECT_TRUE(IsPicture(Pixel(709, 240))) << std::hex << Pixel(709, 240);
    EXPECT_EQ(player.ScreenWidth, 800);
    EXPECT_EQ(player.ScreenHeight, 480);

    player.SetAspectRatio(-1);
    EXPECT_TRUE(WaitForPixel(40, 240, IsPicture)) << std::hex << Pixel(40, 240);
    EXPECT_TRUE(IsPicture(Pixel(795, 240))) << std::hex << Pixel(795, 240);

    XWindowAttributes attributes;
    XGetWindowAttributes(display_, window, &attributes);
    EXPECT_EQ(attributes.width, 800);
    EXPECT_EQ(attributes.height, 480);
    player.Stop(true);
}

// A sound-only file draws its waveform: white traces on black. With DisableDisplay
// nothing is drawn at all.
// A paused picture whose window was covered (the window cleared to its background, as a
// dialog closed over it leaves it) comes back when the host asks for it again.
TEST_F(HostWindowTest, ACoveredPictureIsDrawnAgainOnRequest)
{
    const Window window = MakeWindow(320, 240);
    TFFPlayer player;
    EventRecorder events(player);
    ASSERT_TRUE(player.Open(PlayerFixture("pal.mkv"), window, true)) << player.LastErrorMessage();
    ASSERT_TRUE(events.WaitForState(psPause));
    ASSERT_TRUE(WaitForPixel(160, 120, IsPicture)) << std::hex << Pixel(160, 120);
    XClearWindow(display_, window);
    XSync(display_, False);
    ASSERT_EQ(Pixel(160, 120), kGrey) << "the picture is gone from the window";
    player.Redraw();
    EXPECT_TRUE(WaitForPixel(160, 120, IsPicture)) << std::hex << Pixel(160, 120);
    player.Stop(true);
}

TEST_F(HostWindowTest, SoundOnlyShowsTheWaveform)
{
    const Window window = MakeWindow(640, 480);
    for (bool disabled : {false, true}) {
        XSetWindowBackground(display_, window, kGrey);
        XClearWindow(display_, window);
        XSync(display_, False);
        TFFPlayer player;
        EventRecorder events(player);
        player.DisableDisplay = disabled;
        ASSERT_TRUE(player.Open(PlayerFixture("audio.mp3"), window, false)) << player.LastErrorMessage();
        ASSERT_TRUE(events.WaitForPosition(800000));
        XImage* image = XGetImage(display_, window, 0, 0, 640, 480, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        int tracedColumns = 0, black = 0, grey = 0;
        for (int x = 0; x < 640; ++x) {
            bool traced = false;
            for (int y = 0; y < 480; ++y) {
                const unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFF;
                traced = traced || pixel == 0xFFFFFF;
                black += pixel == 0;
                grey += pixel == kGrey;
            }
            tracedColumns += traced;
        }
        XDestroyImage(image);
        player.Stop(true);
        if (disabled) {
            EXPECT_EQ(grey, 640 * 480);
        } else {
            // A 440 Hz tone: a white trace across the whole width, on black.
            EXPECT_EQ(tracedColumns, 640) << "black " << black;
            EXPECT_GT(black, 640 * 480 / 2);
        }
    }
}

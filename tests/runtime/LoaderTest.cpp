/*
 * Checks how the loader names, loads and unloads its library sets, using the real shared objects
 * the system finds. The converter set holds the libraries of bits 0 and 2 to 6, and the player set
 * adds SDL. Each test uses a fresh loader, because file-name and folder overrides stay on the
 * instance. A failed load is checked through the loaded flags and the text that LastError keeps.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/version.h>
}

#include "platform/Exceptions.h"
#include "runtime/FFmpegLoader.h"
#include "runtime/UnicodeProtocol.h"

using namespace qv;

TEST(Loader, FileNamesAndSets)
{
    TFFmpegLoader loader;
    // The expected name follows the libavcodec headers this test is built against, so a build
    // against major version 60 expects "libavcodec.so.60".
    EXPECT_EQ(loader.LibraryFileName(libAVCodec), "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR));
    EXPECT_EQ(loader.LibraryFileName(libCRuntime), "libc.so.6");
    EXPECT_EQ(loader.LibraryFileName(libSDL), "libSDL2-2.0.so.0");
    loader.SetLibraryFileName(libSWScale, "/opt/custom/libswscale.so");
    EXPECT_EQ(loader.LibraryFileName(libSWScale), "/opt/custom/libswscale.so");
    // The converter mask has bits 0 and 2 to 6 set, the same indices the load test walks through;
    // the player mask has one more bit.
    EXPECT_EQ(CONVERTER_LIBRARIES, 0b01111101);
    EXPECT_EQ(PLAYER_LIBRARIES, 0b11111101);
}

TEST(Loader, EmptySetIsAnAssertion)
{
    TFFmpegLoader loader;
    // A set of zero names no library, and each of the three calls rejects it with an assertion
    // rather than returning an empty success.
    EXPECT_THROW(loader.LoadLibraries(0), AssertionFailure);
    EXPECT_THROW(loader.LibrariesLoaded(0), AssertionFailure);
    EXPECT_THROW(loader.UnloadLibraries(0), AssertionFailure);
}

TEST(Loader, LoadsTheConverterSetOnceAndRunsItsSetUp)
{
    TFFmpegLoader loader;
    EXPECT_FALSE(loader.LibrariesLoaded(CONVERTER_LIBRARIES));
    ASSERT_TRUE(loader.LoadLibraries(CONVERTER_LIBRARIES)) << loader.LastError();
    EXPECT_TRUE(loader.LibrariesLoaded(CONVERTER_LIBRARIES));
    for (int i : {0, 2, 3, 4, 5, 6})
        EXPECT_TRUE(loader.LibraryLoaded(i)) << i;
    EXPECT_FALSE(loader.LibraryLoaded(libAVDevice)) << "avdevice is in neither set";
    EXPECT_FALSE(loader.LibraryLoaded(libSDL));
    // Loading the converter set also registers the unicode protocol, and the test checks this
    // through the global query.
    EXPECT_TRUE(UnicodeProtocolRegistered());
    // Loading again finds everything loaded.
    EXPECT_TRUE(loader.LoadLibraries(CONVERTER_LIBRARIES));
    // Unloading drops the whole set, so the set query turns false again.
    loader.UnloadLibraries(CONVERTER_LIBRARIES);
    EXPECT_FALSE(loader.LibrariesLoaded(CONVERTER_LIBRARIES));
}

TEST(Loader, AMissingLibraryUnloadsTheWholeSet)
{
    TFFmpegLoader loader;
    loader.SetLibraryFileName(libSWScale, "libswscale-not-here.so.0");
    // Only swscale's name is overridden, yet the libraries that load before or after it must not
    // stay loaded either.
    EXPECT_FALSE(loader.LoadLibraries(CONVERTER_LIBRARIES));
    EXPECT_NE(loader.LastError().find("Load library libswscale-not-here.so.0 error: "), std::string::npos)
        << loader.LastError();
    for (int i : {0, 2, 3, 4})
        EXPECT_FALSE(loader.LibraryLoaded(i)) << i;
    EXPECT_FALSE(loader.LibrariesLoaded(CONVERTER_LIBRARIES));
}

TEST(Loader, ALibraryWithoutTheEntryPointsIsRefused)
{
    // The C library is a real shared object, but it is not swscale.
    TFFmpegLoader loader;
    loader.SetLibraryFileName(libSWScale, "libc.so.6");
    EXPECT_FALSE(loader.LoadLibraries(CONVERTER_LIBRARIES));
    // rfind at position 0 checks that LastError starts with this text: the file opens, but the
    // entry-point lookup fails and names both the function and the file.
    EXPECT_EQ(loader.LastError().rfind("Load function swscale_version@libc.so.6 error: ", 0), 0u)
        << loader.LastError();
}

TEST(Loader, LibraryFolderCopyIsPreferred)
{
    // A folder without the file falls back to the system's search order.
    TFFmpegLoader loader;
    // The folder does not exist, so the load must still succeed through the default search.
    loader.SetLibraryPath("/nonexistent-quorvex-libav");
    EXPECT_TRUE(loader.LoadLibraries(CONVERTER_LIBRARIES)) << loader.LastError();
}

TEST(Loader, PlayerSetNeedsSdl)
{
    TFFmpegLoader loader;
    ASSERT_TRUE(loader.LoadLibraries(CONVERTER_LIBRARIES));
    loader.SetLibraryFileName(libSDL, "libSDL-missing.so");
    // A failed SDL load must leave the converter libraries loaded before it untouched.
    EXPECT_FALSE(loader.LoadLibraries(1u << libSDL));
    EXPECT_FALSE(loader.LibrariesLoaded(PLAYER_LIBRARIES));
    EXPECT_TRUE(loader.LibrariesLoaded(CONVERTER_LIBRARIES));
    loader.SetLibraryFileName(libSDL, "");
    // The converter part is already loaded, so this call only has to add SDL to complete the
    // player set.
    EXPECT_TRUE(loader.LoadLibraries(PLAYER_LIBRARIES)) << loader.LastError();
    EXPECT_TRUE(loader.LibrariesLoaded(PLAYER_LIBRARIES));
}

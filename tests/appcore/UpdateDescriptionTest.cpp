// The update description as the update window reads it: the four values of [version]
// and whether the text names a version at all.
#include <fstream>

#include <gtest/gtest.h>

#include "appcore/update/UpdateDescription.h"
#include "support/TestSupport.h"

using namespace qv::app;

// Each case writes its text to a file of its own and reads it back. Valid holds only when new=
// under [version] begins with a digit: new=latest is read but not valid. Keys outside that
// section, comment lines and an HTML page leave every field empty.
TEST(UpdateDescription, ReadsTheVersionSectionOfWhatWasDownloaded)
{
    const struct {
        const char* name;
        const char* text; // nullptr: no file
        TUpdateDescription expected;
    } cases[] = {
        {"complete", "[version]\r\nnew=1.64\r\ndate=2026-12-01\r\nlinks1=https://example.org/q.tar.gz\r\nsize=12 MB\r\n",
         {"1.64", "2026-12-01", "https://example.org/q.tar.gz", "12 MB", true}},
        {"names in any case, blanks trimmed", "[ Version ]\n  NEW =  1.63 \nLinks1= http://a/b\n",
         {"1.63", "", "http://a/b", "", true}},
        {"only [version] counts", "[other]\nnew=9\n[version]\ndate=today\n", {"", "today", "", "", false}},
        {"comments are not keys", "[version]\n;new=2\n#new=3\n", {"", "", "", "", false}},
        {"a web page is not a description", "<html><body>Not found</body></html>", {"", "", "", "", false}},
        {"a version must begin with a number", "[version]\nnew=latest\n", {"latest", "", "", "", false}},
        {"empty file", "", {"", "", "", "", false}},
        {"no file", nullptr, {"", "", "", "", false}},
    };
    const std::string dir = qv::test::ScratchDir("UpdateDescription");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The running index gives each case a new file name, so a case with no text never reads a
        // file that an earlier case wrote.
        const std::string file = dir + "/update" + std::to_string(n++) + ".ini";
        if (c.text)
            std::ofstream(file, std::ios::binary) << c.text;
        const TUpdateDescription read = ReadUpdateDescription(file);
        EXPECT_EQ(read.Version, c.expected.Version);
        EXPECT_EQ(read.Date, c.expected.Date);
        EXPECT_EQ(read.Link, c.expected.Link);
        EXPECT_EQ(read.Size, c.expected.Size);
        EXPECT_EQ(read.Valid, c.expected.Valid);
    }
}

TEST(UpdateDescription, VersionsComparePartByPartAsNumbers)
{
    const struct {
        const char* a;
        const char* b;
        int order; // sign of CompareVersions(a, b)
    } cases[] = {
        {"4.10", "4.9", 1},   {"4.9", "4.1.0", 1}, {"4.1.0", "4.1", 0}, {"4.1", "4.1.0.0", 0}, {"1.63", "4.1.0", -1},
        {"4.1.1", "4.1.0", 1}, {"10", "9.99", 1},   {"4.2rc1", "4.2", -1}, {"4.2rc2", "4.2rc1", 1}, {"", "0", 0},
    };
    for (const auto& c : cases) {
        const int order = CompareVersions(c.a, c.b);
        // Only the sign is compared, mapped to -1, 0 or 1, and each pair is also checked in
        // reverse. Parts compare as numbers and missing parts count as zero: 4.10 beats 4.9
        // because 10 > 9, and 4.1 equals 4.1.0.0. A suffix such as rc1 sorts before the bare 4.2.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
        const int reverse = CompareVersions(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.order) << c.b << " vs " << c.a;
    }
    // The program's own version compares equal to itself.
    EXPECT_EQ(CompareVersions(ProgramVersion(), ProgramVersion()), 0);
}

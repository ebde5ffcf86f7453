// matrix-source-writer: the matrix's sources that the ffmpeg program cannot make.
//
//   matrix-source-writer rotated SOURCE TARGET ANGLE   SOURCE's video into an MP4 shown
//                                                      turned by ANGLE (counter-clockwise)
//   matrix-source-writer subtitles TARGET pgs|vobsub   bitmap subtitles alone in Matroska
//
// Exit status 0 when the file was written, 1 when not, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/SourceWriters.h"

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "rotated" && argc == 5)
        return qv::test::WriteRotated(argv[2], argv[3], std::atoi(argv[4])) ? 0 : 1;
    if (what == "subtitles" && argc == 4) {
        const std::string kind = argv[3];
        if (kind == "pgs" || kind == "vobsub")
            return qv::test::WriteBitmapSubtitles(argv[2], kind == "pgs" ? AV_CODEC_ID_HDMV_PGS_SUBTITLE
                                                                         : AV_CODEC_ID_DVD_SUBTITLE)
                       ? 0
                       : 1;
    }
    std::fprintf(stderr, "usage: matrix-source-writer rotated SOURCE TARGET ANGLE | subtitles TARGET pgs|vobsub\n");
    return 2;
}

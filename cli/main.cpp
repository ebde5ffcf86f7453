// quorvex-cli: the Quorvex conversion engine and media probe on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "component/Converter.h"
#include "cli/BatchCommand.h"
#include "cli/TargetCommand.h"
#include "cli/ConvertCommand.h"
#include "cli/InfoCommand.h"
#include "cli/PlayCommand.h"

namespace {

// Printed to standard output for help, and to standard error on usage errors.
const char kUsage[] =
    "Usage: quorvex-cli [options] -i INPUT [[options] -i INPUT ...] [options] OUTPUT [...]\n"
    "       quorvex-cli --batch [-j N] -o FOLDER --ext EXT [output options] FILE...\n"
    "                                  convert each FILE to FOLDER/NAME.EXT, N at a time\n"
    "       quorvex-cli --target CODE [-o FOLDER] [-j N] FILE...\n"
    "                                  convert each FILE to a target of the catalogue\n"
    "       quorvex-cli --list-targets print the catalogue's targets: code, caption, extension\n"
    "       quorvex-cli --info FILE    print the media information of FILE\n"
    "       quorvex-cli --play FILE    play FILE in a window until its end\n"
    "       quorvex-cli -h | --help    show this help\n";

// Printed only after kUsage, for -h or --help.
const char kHelp[] =
    "\n"
    "Converts audio and video files. A job is written as for the ffmpeg tool: options come\n"
    "before the input or output they apply to; \"-KEY VALUE\" sets an option, \"-i FILE\" opens\n"
    "an input, and a plain argument names an output. An existing file is never written\n"
    "over unless -y is given, and an output can never be one of the inputs.\n"
    "These keys take no value: -an -vn -sn -shortest -copyts -xerror -y -re -dump -hex -sameq\n"
    "-deinterlace -intra -psnr -qphist -force_fps -isync -loop_input -newvideo -newaudio -newsubtitle.\n"
    "-join before an output writes all inputs one after another into that one output.\n"
    "--batch and --target name outputs by --name TEMPLATE (fields {name}, {target}, {width},\n"
    "{height}; default {name}) and with --keep-tree keep the sources' folders below the\n"
    "deepest folder they share.\n"
    "--loudness LUFS (-40 to -5; -23 broadcast, -16 podcasts, -14 streaming) measures the\n"
    "audio first and brings it to that loudness (EBU R128), true peaks at most -1 dBTP.\n"
    "Today's spellings are taken as well: -c:v -c:a -c:s (and -codec:...), -b:v -b:a, -q:v -q:a,\n"
    "-filter:v, -frames:v, -tag:v, -bsf:v ...; -c X sets the video and the audio codec. An\n"
    "option nothing takes, or a stream index (-c:v:1), is refused with exit status 2.\n"
    "\n"
    "Examples:\n"
    "  quorvex-cli -i movie.mkv -vcodec copy -acodec copy movie.mp4\n"
    "  quorvex-cli -i movie.mp4 -vn -acodec libmp3lame -ab 128000 sound.mp3\n"
    "  quorvex-cli -i movie.mp4 -target pal-dvd disc.mpg\n"
    "\n"
    "Log lines and progress go to standard error. Ctrl-C stops the job cleanly (the output\n"
    "is finished and valid) and exits with 130. Exit status 0: done; 1: failed; 2: usage.\n";

// A batch whose conversion processes ended badly after their work (their own report of a
// fault no job saw) did not go as it should: it fails, saying so.
int CheckedForProcessFaults(int status)
{
    // The count comes from the converter; with none, the status passes unchanged.
    const int faults = qv::ConversionProcessFaults();
    if (faults == 0)
        return status;
    std::fprintf(stderr, "quorvex-cli: %d conversion process%s ended badly after %s work\n", faults,
                 faults == 1 ? "" : "es", faults == 1 ? "its" : "their");
    // Only 0 becomes 1; 1, 2 and 130 are kept. With two faults and status 0, "2 conversion
    // processes ended badly after their work" is printed and 1 is returned.
    return status == qv::cli::EXIT_DONE ? qv::cli::EXIT_FAILED : status;
}

} // namespace

int main(int argc, char** argv)
{
    // argv[0] is left out, so arguments[0] is the first thing the user typed.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Only the first argument picks the command; it is empty when there is none.
    const std::string command = arguments.empty() ? "" : arguments[0];
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return qv::cli::EXIT_DONE;
    }
    // The subcommand word itself is dropped before the rest is passed on.
    if (command == "--batch")
        return CheckedForProcessFaults(qv::cli::RunBatchCommand({arguments.begin() + 1, arguments.end()}));
    if (command == "--list-targets")
        return qv::cli::RunListTargets();
    if (command == "--target")
        return CheckedForProcessFaults(qv::cli::RunTargetCommand({arguments.begin() + 1, arguments.end()}));
    if (command == "--info") {
        // Exactly one FILE is accepted; anything else prints the usage and exits with 2.
        if (arguments.size() == 2)
            return qv::RunInfoCommand(arguments[1]);
        std::fputs(kUsage, stderr);
        return qv::cli::EXIT_USAGE;
    }
    if (command == "--play") {
        if (arguments.size() == 2)
            return qv::cli::RunPlayCommand(arguments[1]);
        std::fputs(kUsage, stderr);
        return qv::cli::EXIT_USAGE;
    }
    // Without arguments only the usage is printed, to standard error.
    if (arguments.empty()) {
        std::fputs(kUsage, stderr);
        return qv::cli::EXIT_USAGE;
    }
    // Every other first argument starts a conversion job, and the whole list, first argument
    // included, is passed on.
    return CheckedForProcessFaults(qv::cli::RunConvertCommand(arguments));
}

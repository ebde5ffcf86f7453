// quorvex-cli's batch mode: one task per input file on the conversion component, run a
// few at a time, with the same output options for all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appcore/list/OutputNames.h"

namespace qv {
class TCustomConverter;
using TConverter = TCustomConverter;
}

namespace qv::cli {

// Runs "[-j N] -o FOLDER --ext EXT [--progress-ms MS] [--quiet] [output options] FILE..."
// (the arguments after "--batch"); returns an exit status: 0 every task completed, 1 otherwise, 2 a usage
// error, 130 stopped by Ctrl-C.
int RunBatchCommand(const std::vector<std::string>& arguments);

// The tasks a batch runs: a name per task (in task order) and the files that could not
// be added, with the reason.
struct TBatchTasks {
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> refused;
};
using TBuildTasks = std::function<void(TConverter& converter, TBatchTasks& tasks)>;
struct TBatchSettings {
    int threads = 0; // 0: one per processor core
    int progressInterval_ms = 500;
    int codecThreads = 0; // 0: the cores no other running task uses
    bool quiet = false;
    app::TNamingChoice naming; // --name TEMPLATE, --keep-tree
    std::optional<double> loudness_lufs; // --loudness: each output's audio brought to it
    // Each task in a conversion process of its own (a crash fails that file only), or,
    // with --in-process, on a thread of quorvex-cli itself.
    bool inProcess = false;
};
// "--loudness LUFS": the target loudness, a number within the engine's range; nothing
// for any other text.
std::optional<double> ReadLoudness(const std::string& value);
// The refusal of a bad --loudness value.
std::string LoudnessRefusal();

// Removes the partial outputs that killed runs (of any program of ours) left in folder,
// saying on standard error how many there were.
void RemoveLeftovers(const std::string& folder);

// Reads one of the options batch mode and --target share (-j N, --progress-ms MS,
// --codec-threads N, --loudness LUFS, --quiet, --name TEMPLATE, --keep-tree,
// --in-process) at arguments[i], moving i past its value.
enum class SettingRead { NotASetting, Read, Refused };
SettingRead ReadBatchSetting(const std::vector<std::string>& arguments, size_t& i, TBatchSettings& settings,
                             std::string& error);

// Loads the libraries, lets build add the tasks to the component, runs them and prints
// the summary; the exit status counts fileCount files.
int RunBatch(const TBatchSettings& settings, size_t fileCount, const TBuildTasks& build);

} // namespace qv::cli

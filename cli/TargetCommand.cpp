/*
 * Lists the catalogue's targets, or converts files to one target with its preselected choices.
 * RunTargetCommand reads its arguments: batch settings through ReadBatchSetting, "-o FOLDER", the
 * target code as the very first argument, and files. It then checks the libraries' encoders and
 * the output folder, and passes RunBatch a callback that adds one converter task per file. For
 * each file the callback probes the source, has the catalogue confirm the target's choices, builds
 * input and output options, and picks a name that collides neither with disk files nor with this
 * run's sources or planned outputs. A file refused at confirmation turns an otherwise successful
 * batch into exit status 1.
 */
#include "cli/TargetCommand.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "appcore/catalogue/Catalogue.h"
#include "appcore/catalogue/JobMapping.h"
#include "appcore/catalogue/JobRecords.h"
#include "appcore/list/OutputNames.h"
#include "appcore/settings/AppSettings.h"
#include "appcore/catalogue/JobRecords.h"
#include "cli/BatchCommand.h"
#include "cli/ConvertCommand.h"
#include "component/Converter.h"

namespace qv::cli {

namespace {

// Any successful stat counts, a folder included; stat follows links, so a broken link counts as
// absent.
bool Exists(const std::string& name)
{
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0;
}

} // namespace

// The temporary message string lives until the end of the printf call, so its c_str stays valid.
// The function always returns 0.
int RunListTargets()
{
    // A target the installed libraries cannot make gets a fourth column saying why.
    for (const app::TTarget& target : app::Targets()) {
        const std::string missing = app::MissingEncoder(target.code, app::LibrariesHaveEncoder);
        std::printf("%d\t%s\t%s%s\n", target.code, target.caption, target.extension,
                    missing.empty() ? "" : ("\tunavailable: the libraries have no encoder " + missing).c_str());
    }
    return 0;
}

int RunTargetCommand(const std::vector<std::string>& arguments)
{
    namespace fs = std::filesystem;
    // -1 means no code has been read yet.
    int code = -1;
    // Outputs go to the current folder unless -o is given.
    std::string folder = fs::current_path().string();
    TBatchSettings settings;
    // One conversion at a time unless ReadBatchSetting reads a -j.
    settings.threads = 1;
    std::vector<std::string> files;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string error;
        // Batch settings are tried first on every argument; only arguments not read there are
        // looked at below.
        const SettingRead setting = ReadBatchSetting(arguments, i, settings, error);
        if (setting == SettingRead::Refused) {
            std::fprintf(stderr, "quorvex-cli: %s\n", error.c_str());
            return EXIT_USAGE;
        }
        if (setting == SettingRead::Read)
            continue;
        if (argument == "-o") {
            if (i + 1 >= arguments.size()) {
                std::fprintf(stderr, "quorvex-cli: -o needs a value\n");
                return EXIT_USAGE;
            }
            // A repeated -o replaces the folder: the last one wins.
            folder = arguments[++i];
        } else if (argument.size() > 1 && argument[0] == '-') {
            // The target fixes every setting of the conversion; a file whose name begins
            // with '-' is given as ./NAME.
            std::fprintf(stderr, "quorvex-cli: Unrecognized option '%s'.\n", argument.c_str());
            return EXIT_USAGE;
        } else if (code < 0 && i == 0) {
            char* end = nullptr;
            code = static_cast<int>(std::strtol(argument.c_str(), &end, 10));
            // strtol refuses "" (end stays at the start) and "12x" (end stops at 'x'); a number
            // the catalogue lacks is refused too.
            if (end == argument.c_str() || *end != '\0' || app::FindTarget(code) == nullptr) {
                std::fprintf(stderr, "quorvex-cli: '%s' is not a target code (see --list-targets)\n",
                             argument.c_str());
                return EXIT_USAGE;
            }
        } else {
            files.push_back(argument);
        }
    }
    // A negative code never gets here, because "-5" is refused as an option.
    if (code < 0 || files.empty()) {
        std::fprintf(stderr, "quorvex-cli: --target needs a target code and at least one FILE\n");
        return EXIT_USAGE;
    }
    // A target that cannot be made exits with 1, not with the usage status, and is checked before
    // the folder.
    if (const std::string missing = app::MissingEncoder(code, app::LibrariesHaveEncoder); !missing.empty()) {
        std::fprintf(stderr, "quorvex-cli: target %d (%s) cannot be made here: the libraries have no encoder %s\n",
                     code, app::FindTarget(code)->caption, missing.c_str());
        return EXIT_FAILURE;
    }
    std::error_code error;
    // The error_code overload reports an unreadable path as missing instead of throwing.
    if (!fs::is_directory(folder, error)) {
        std::fprintf(stderr, "quorvex-cli: output folder '%s' does not exist\n", folder.c_str());
        return EXIT_USAGE;
    }

    // Every named source is listed before any output is named, so an output can never take the
    // name of a source later in the list.
    std::set<std::string> sources(files.begin(), files.end());
    std::set<std::string> planned;
    // The deepest folder the sources share, from which the tree is kept below the output folder.
    const std::string treeRoot = app::CommonFolder(files);
    std::set<std::string> swept; // output folders made and rid of earlier runs' leftovers
    bool refusedTarget = false;
    // The callback runs once and adds every task; the file count is given to RunBatch up front.
    const int status = RunBatch(settings, files.size(), [&](TConverter& converter, TBatchTasks& tasks) {
        for (const std::string& file : files) {
            app::TPendingJob job;
            job.SourceFile = file;
            // One probe object serves every file in turn.
            TAVProbe& probe = converter.Probe();
            if (!probe.LoadFile(file)) {
                tasks.refused.emplace_back(file, "无法识别的音频或视频文件！ " + probe.LastError());
                continue;
            }
            TFileStreamInfo fileInfo;
            probe.GetFileStreamInfo(fileInfo);
            const app::TSourcePicture picture = app::SourcePictureOf(probe);
            const app::TDialogSetup setup = app::SetUpDialog(code, folder, job);
            // The probe's duration is in microseconds and goes in as whole seconds: 90,500,000
            // becomes 90, and an unknown duration becomes -1.
            const app::TConfirmResult confirmed =
                app::ConfirmChoices(app::PreselectedChoices(setup), setup, fileInfo.Duration >= 0 ? fileInfo.Duration / 1000000 : -1,
                                    folder, job, app::LibrariesHaveEncoder);
            if (confirmed.outcome != app::TConfirmOutcome::coAccepted) {
                tasks.refused.emplace_back(file, app::ConfirmMessage(confirmed.outcome) +
                                                     std::string(" (") + confirmed.encoder + ")");
                // Only a refusal at confirmation sets this; probe and task failures are recorded
                // in tasks.refused alone.
                refusedTarget = true;
                continue;
            }
            // A --loudness setting is applied after confirmation, so it reaches the input options
            // built next.
            if (settings.loudness_lufs)
                job.JobLoudness = *settings.loudness_lufs;
            TInputOptions input = app::BuildInputOptions(job);
            const int task = converter.AddTask(input.FileName, &input);
            // A negative index means the converter refused the input.
            if (task < 0) {
                tasks.refused.emplace_back(file, converter.LastErrorMessage());
                continue;
            }
            std::string note;
            TOutputOptions output = app::BuildOutputOptions(job, job.OutputFile, picture, note);
            // The name the target gives, filled into the template, in the output folder or
            // the subfolder the source's tree keeps; then the collision rule.
            app::TNameFields fields;
            fields.name = app::WithoutExtension(app::FileNamePart(job.OutputFile));
            fields.target = app::FindTarget(code)->caption;
            const app::TSourcePicture outputPicture = app::OutputPicture(output, picture);
            fields.width = outputPicture.width;
            fields.height = outputPicture.height;
            const std::string wanted = app::PlannedOutputName(folder, settings.naming, treeRoot, file, fields,
                                                                app::ExtensionOf(job.OutputFile));
            // The task was already added, so it is removed before the file is skipped.
            if (wanted.empty()) {
                tasks.refused.emplace_back(file, "its folders would lead out of the output folder through a symbolic link");
                converter.RemoveTask(task);
                continue;
            }
            // The second argument is false. Names on disk (through Exists) and the names this run
            // holds, sources and already planned outputs, all count as taken.
            const std::string name = app::CollisionFreeName(
                wanted, false, Exists,
                [&](const std::string& candidate) { return sources.count(candidate) > 0 || planned.count(candidate) > 0; });
            output.FileName = name;
            // insert returns true only the first time a folder is seen, so each output folder is
            // made and cleared of leftovers once per run.
            if (const std::string outputFolder = fs::path(name).parent_path().string(); swept.insert(outputFolder).second) {
                app::MakeFolders(outputFolder);
                RemoveLeftovers(outputFolder);
            }
            if (!note.empty())
                std::fprintf(stderr, "%s: %s\n", fs::path(file).filename().c_str(), note.c_str());
            if (!converter.SetOutputFile(task, name, &output)) {
                tasks.refused.emplace_back(file, converter.LastErrorMessage());
                converter.RemoveTask(task);
                continue;
            }
            // A name is reserved only once its task has an output, so a refused file leaves its
            // name free for later files.
            planned.insert(name);
            tasks.names.push_back(fs::path(file).filename().string() + " -> " + fs::path(name).filename().string());
        }
    });
    // Only a clean 0 becomes 1; other statuses, such as 2 or 130, pass unchanged.
    return refusedTarget && status == EXIT_DONE ? 1 : status;
}

} // namespace qv::cli

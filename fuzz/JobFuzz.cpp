// A conversion job on arbitrary bytes: the input is opened by name from an in-memory
// file, at most two seconds are transcoded into a small MPEG-4 / MP2 AVI in the scratch
// folder (tiny picture, low rates, so that a run stays short), then everything is closed
// and the output removed. A job that reports success must have written its output.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "engine/Engine.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Output options of the job, applied in this order after the input is open.
const struct {
    const char* key;
    const char* value;
} kOutputOptions[] = {
    {"y", ""},          {"t", "2"},    {"vcodec", "mpeg4"}, {"s", "32x24"}, {"r", "5"},
    {"acodec", "mp2"},  {"ac", "1"},   {"ar", "16000"},     {"ab", "32000"}, {"sn", ""},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qv::fuzz::InitOnce();
    static qv::fuzz::TMemoryFile input("job-input");
    static const std::string output = qv::fuzz::ScratchDir() + "/job.avi";
    input.Write(data, size);
    try {
        qv::TFFmpeg engine(4);
        engine.InitEngine();
        if (engine.OpenInputFile(input.Path())) {
            for (const auto& option : kOutputOptions)
                engine.SetOption(option.key, option.value);
            if (engine.OpenOutputFile(output) > 0) {
                engine.StartConvert(false);
                // A job that says it completed has written its output.
                std::error_code error;
                const auto size_bytes = std::filesystem::file_size(output, error);
                if (engine.Completed() && !engine.ErrorOccurred() && (error || size_bytes == 0))
                    std::abort();
            }
        }
    } catch (const std::exception&) {
        // A refused option or input is the job's answer, not a fault.
    }
    std::remove(output.c_str());
    return 0;
}

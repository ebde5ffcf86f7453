// The option dispatcher on arbitrary text. The input has up to three parts, separated by
// lines that are exactly "%%":
//   1. ExtOptions of a task's input (TCustomConverter::AddTask on a small WAV file),
//   2. ExtOptions of that task's output (SetOutputFile; the file is created, not written),
//   3. "name=value" (or "name value") lines handed to a fresh engine's SetOption.
// "vhook" is left out: it loads the shared object it names, and the harness exercises
// the parsing, not whatever program a fuzzed name points at.
#include <cctype>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "component/Converter.h"
#include "component/ConverterInternal.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace qv;

constexpr const char* kLoadingKeys[] = {"vhook"};

bool LoadsByName(std::string name)
{
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* key : kLoadingKeys) {
        if (name.find(key) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> SplitParts(const std::string& text)
{
    std::vector<std::string> parts(1);
    for (const std::string& line : Lines(text)) {
        if (line == "%%" && parts.size() < 3)
            parts.emplace_back();
        else
            parts.back() += line + "\n";
    }
    parts.resize(3);
    return parts;
}

// "name=value" or "name value"; a bare name has an empty value.
std::vector<std::pair<std::string, std::string>> SplitPairs(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& line : Lines(text)) {
        const size_t cut = line.find_first_of("= ");
        if (cut == std::string::npos)
            pairs.emplace_back(line, "");
        else
            pairs.emplace_back(line.substr(0, cut), line.substr(cut + 1));
    }
    return pairs;
}

// A tenth of a second of silence: 8 kHz, mono, 16-bit PCM.
std::string WriteSmallWav()
{
    const std::string path = fuzz::ScratchDir() + "/input.wav";
    constexpr uint32_t kRate = 8000, kSamples = 800, kDataBytes = kSamples * 2;
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    std::string wav = "RIFF" + le32(36 + kDataBytes) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(kRate) +
                      le32(kRate * 2) + le16(2) + le16(16) + "data" + le32(kDataBytes) +
                      std::string(kDataBytes, '\0');
    std::ofstream(path, std::ios::binary) << wav;
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::InitOnce();
    static const std::string input = WriteSmallWav();
    static const std::string output = fuzz::ScratchDir() + "/options.avi";
    const std::vector<std::string> parts = SplitParts(std::string(reinterpret_cast<const char*>(data), size));
    for (size_t i = 0; i < 2; ++i) {
        for (const TExtOptionLine& line : SplitExtOptions(parts[i])) {
            if (LoadsByName(line.name))
                return 0;
        }
    }
    const auto pairs = SplitPairs(parts[2]);
    for (const auto& [name, value] : pairs) {
        if (LoadsByName(name))
            return 0;
    }

    try {
        TConverter converter;
        TInputOptions inputOptions;
        InitInputOptions(inputOptions);
        inputOptions.ExtOptions = parts[0];
        const int task = converter.AddTask(input, &inputOptions);
        if (task >= 0) {
            TOutputOptions outputOptions;
            InitOutputOptions(outputOptions);
            outputOptions.ExtOptions = parts[1];
            converter.SetOutputFile(task, output, &outputOptions);
        }
        converter.ClearTasks();
    } catch (const std::exception&) {
        // Refused options are answers, not faults.
    }
    std::remove(output.c_str());

    TFFmpeg engine(4);
    engine.InitEngine();
    for (const auto& [name, value] : pairs) {
        try {
            engine.SetOption(name, value);
        } catch (const std::exception&) {
        }
    }
    fuzz::RestoreLogLevel();
    return 0;
}

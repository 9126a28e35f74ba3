// Writes the project's sample clip, or the same scene as a video folder of the
// change-detection benchmark:
//   make-sample OUT.mkv [WIDTH HEIGHT FRAMES]
//   make-sample --benchmark DIR [WIDTH HEIGHT FRAMES]
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commandline.hpp"
#include "sampleclip.hpp"

namespace {

const char* const kUsage =
    "usage: make-sample OUT.mkv [WIDTH HEIGHT FRAMES]\n"
    "       make-sample --benchmark DIR [WIDTH HEIGHT FRAMES]\n"
    "\n"
    "Writes the sample scene (a textured background, a sliding disc, a drifting\n"
    "box and a still bar; 800 x 450, 60 frames by default) losslessly as FFV1 in\n"
    "Matroska, or as a video folder of the change-detection benchmark with its\n"
    "ground truth, and prints what it wrote.\n";

const char* const kProgram = "make-sample";
const CommandLineRules kCommandLine = {{{"help", false}, {"h", false}, {"benchmark", false}},
                                       /*unknownPassedOn=*/false,
                                       /*maxPositionals=*/4};
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
    CommandLine command;
    const std::string error = commandLineParse(argc, argv, kCommandLine, command);
    if (!error.empty()) {
        errorPrint(kProgram, error + " (see --help)");
        return kExitUsage;
    }
    if (command.has("help") || command.has("h")) {
        std::cout << kUsage;
        return 0;
    }
    const bool benchmark = command.has("benchmark");
    const std::vector<std::string>& args = command.positionals;
    if (args.size() != 1 && args.size() != 4) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const std::string out = args[0];
    const int width = args.size() == 4 ? std::atoi(args[1].c_str()) : 800;
    const int height = args.size() == 4 ? std::atoi(args[2].c_str()) : 450;
    const int frames = args.size() == 4 ? std::atoi(args[3].c_str()) : 60;
    if (width < 1 || height < 1 || frames < 1) {
        errorPrint(kProgram, "width, height and frames must be positive");
        return kExitUsage;
    }
    if (benchmark) {
        // The scored frames leave out the first tenth, as the benchmark's videos do.
        const std::string failure = sampleBenchmarkWrite(out, cv::Size(width, height), frames,
                                                         std::max(1, frames / 10), frames);
        if (!failure.empty()) {
            errorPrint(kProgram, failure);
            return 1;
        }
    } else if (!sampleClipWrite(out, cv::Size(width, height), frames)) {
        errorPrint(kProgram, "cannot write " + out);
        return 1;
    }
    std::cout << out << std::endl;
    return 0;
}

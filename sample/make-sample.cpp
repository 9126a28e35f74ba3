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

// The build tree's make-sample is objectsplit-sample once installed: the
// usage and the error lines name it as it was called.
std::string usage(const std::string& program) {
    std::string text = "usage: " + program + " OUT.mkv [WIDTH HEIGHT FRAMES]\n";
    text += "       " + program + " --benchmark DIR [WIDTH HEIGHT FRAMES]\n";
    return text +
           "\n"
           "Writes the sample scene (a textured background, a sliding disc, a drifting\n"
           "box and a still bar; 800 x 450, 60 frames by default) losslessly as FFV1 in\n"
           "Matroska, or as a video folder of the change-detection benchmark with its\n"
           "ground truth, and prints what it wrote.\n"
           "\n"
           "Options:\n"
           "  --benchmark  write a benchmark video folder DIR (input/, groundtruth/,\n"
           "               ROI.bmp, temporalROI.txt) instead of a clip\n"
           "  -h, --help   print this help and exit\n";
}

std::string programName(const char* argv0) {
    const std::string path = argv0 != nullptr && *argv0 != '\0' ? argv0 : "make-sample";
    return path.substr(path.find_last_of('/') + 1);
}

const CommandLineRules kCommandLine = {{{"help", false}, {"h", false}, {"benchmark", false}},
                                       /*unknownPassedOn=*/false,
                                       /*maxPositionals=*/4};
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
    const std::string program = programName(argc > 0 ? argv[0] : nullptr);
    CommandLine command;
    const std::string error = commandLineParse(argc, argv, kCommandLine, command);
    if (!error.empty()) {
        errorPrint(program.c_str(), error + " (see --help)");
        return kExitUsage;
    }
    if (command.has("help") || command.has("h")) {
        std::cout << usage(program);
        return 0;
    }
    const bool benchmark = command.has("benchmark");
    const std::vector<std::string>& args = command.positionals;
    if (args.size() != 1 && args.size() != 4) {
        std::cerr << usage(program);
        return kExitUsage;
    }
    const std::string out = args[0];
    const int width = args.size() == 4 ? std::atoi(args[1].c_str()) : 800;
    const int height = args.size() == 4 ? std::atoi(args[2].c_str()) : 450;
    const int frames = args.size() == 4 ? std::atoi(args[3].c_str()) : 60;
    if (width < 1 || height < 1 || frames < 1) {
        errorPrint(program.c_str(), "width, height and frames must be positive");
        return kExitUsage;
    }
    if (benchmark) {
        // The scored frames leave out the first tenth, as the benchmark's videos do.
        const std::string failure = sampleBenchmarkWrite(out, cv::Size(width, height), frames,
                                                         std::max(1, frames / 10), frames);
        if (!failure.empty()) {
            errorPrint(program.c_str(), failure);
            return 1;
        }
    } else if (!sampleClipWrite(out, cv::Size(width, height), frames)) {
        errorPrint(program.c_str(), "cannot write " + out);
        return 1;
    }
    std::cout << out << std::endl;
    return 0;
}

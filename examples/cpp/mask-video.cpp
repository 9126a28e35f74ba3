// mask-video: the masks of a video's frames as objectsplit-batch writes them,
// through the objectsplit library.
//   mask-video VIDEO OUTDIR [METHOD [SUBMETHOD]]
// writes OUTDIR/bin000001.png ... (255 where the method finds a moving
// object) and prints the number of frames.
#include <objectsplit/objectsplit.hpp>

#include <cstdio>
#include <exception>
#include <string>

namespace {

int run(int argc, char** argv) {
    const std::string video = argv[1];
    const std::string outdir = argv[2];
    const std::string method = argc > 3 ? argv[3] : objectsplit::kNoMethod;
    const std::string submethod = argc > 4 ? argv[4] : objectsplit::kDefaultSubmethod;

    objectsplit::Pass pass(method, submethod);
    objectsplit::Frames frames(video);
    if (const std::string reason = objectsplit::folderEnsure(outdir); !reason.empty()) {
        std::fprintf(stderr, "mask-video: cannot create %s: %s\n", outdir.c_str(), reason.c_str());
        return 1;
    }
    for (cv::Mat frame; frames.read(frame);) {
        const std::string path =
            outdir + "/bin" + objectsplit::frameNumber(frames.number()) + ".png";
        if (const std::string reason = objectsplit::pngWrite(path, pass.processMask(frame));
            !reason.empty()) {
            std::fprintf(stderr, "mask-video: cannot write %s: %s\n", path.c_str(), reason.c_str());
            return 1;
        }
    }
    std::printf("%d frames\n", frames.number());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fputs("usage: mask-video VIDEO OUTDIR [METHOD [SUBMETHOD]]\n", stderr);
        return 1;
    }
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        // The library's messages name the thing and the reason.
        std::fprintf(stderr, "mask-video: %s\n", e.what());
        return 1;
    }
}

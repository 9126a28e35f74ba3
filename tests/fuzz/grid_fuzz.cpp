// A sweep's grid file's text: one line or success, never a throw or a hang;
// every value of a grid it reads is one --set takes for its key.
#include "core/settings.hpp"
#include "tests/fuzz/fuzzcheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    std::vector<objectsplit::GridAxis> axes;
    if (!gridTextRead(fuzzText(data, size), "grid.yml", axes).empty()) {
        return 0;
    }
    for (const objectsplit::GridAxis& axis : axes) {
        fuzzCheck(!axis.values.empty(), "every axis has a value");
        for (const std::string& value : axis.values) {
            PassSettings settings;
            fuzzCheck(settingTextSet(settings, axis.key, value).empty(), "--set takes the value");
        }
    }
    return 0;
}

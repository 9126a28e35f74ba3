// A value of --set KEY=VALUE, for a key of the settings table picked by the
// first byte: one line or success; a value it takes, settingsFileText writes and
// settingsTextRead reads back to the same settings.
#include "tests/fuzz/settingscheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    PassSettings settings;
    const std::vector<SettingInfo> keys = settingsDescribe(settings);
    const std::string& key = keys[data[0] % keys.size()].key;
    if (!settingTextSet(settings, key, fuzzText(data + 1, size - 1)).empty()) {
        return 0;
    }
    settingsRoundTripCheck(settings);
    return 0;
}

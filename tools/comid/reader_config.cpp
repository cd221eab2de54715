#include "reader_config.h"

#include "hardware.h"
#include "profile.h"
#include "tzstring.h"

namespace comid {

namespace {

constexpr const char* kStaticIni = ".\\config\\static.ini";

// Cuts `text` as the module's buffer does; answers its length before, or 0 when it fits.
std::size_t cutToTheModulesBuffer(std::string& text) {
    if (text.size() <= kTextValueLimit) {
        return 0;
    }
    const std::size_t length = text.size();
    text.resize(kTextValueLimit);
    return length;
}

class Loader {
public:
    explicit Loader(ReaderConfig& config) : m_config(config) {}

    std::string text(const char* key, const char* fallback) {
        std::string value;
        const bool present = kutility::readProfileValue(kStaticIni, m_config.section, key, value);
        if (!present) {
            value = fallback;
        }
        Setting setting{key, value, fallback, present};
        setting.cutFrom = cutToTheModulesBuffer(setting.value);
        m_config.settings.push_back(setting);
        return setting.value;
    }

    int integer(const char* key, int fallback) {
        const std::string fallbackText = std::to_string(fallback);
        std::string raw;
        const bool present = kutility::readProfileValue(kStaticIni, m_config.section, key, raw);
        const int value = present && !raw.empty() ? TZString::GetInt(raw) : fallback;
        Setting setting{key, present ? raw : fallbackText, fallbackText, present};
        setting.integer = true;
        setting.number = value;
        m_config.settings.push_back(setting);
        return value;
    }

private:
    ReaderConfig& m_config;
};

}  // namespace

ReaderConfig loadReaderConfig(const std::string& deviceKey) {
    ReaderConfig config;
    config.deviceFile = IHardware::devConfigFileFor(deviceKey);
    config.staticFile = kStaticIni;

    std::string named;
    if (kutility::readProfileValue(config.deviceFile, "common", "section", named) &&
        !named.empty()) {
        config.sectionCutFrom = cutToTheModulesBuffer(named);
        config.section = named;
        config.sectionReason = "named by \"section\" in [common] of " + config.deviceFile;
    } else if (kutility::readProfileValue(kStaticIni, "comid", "select-section", named) &&
               !named.empty()) {
        config.sectionCutFrom = cutToTheModulesBuffer(named);
        config.section = named;
        config.sectionReason = "named by \"select-section\" in [comid] of " + config.staticFile;
    } else {
        config.section = "comid";
        config.sectionReason =
            "no section named in " + config.deviceFile + " or by \"select-section\": the default";
    }

    Loader load(config);
    config.type = load.text("type", "com");
    config.port = load.text("port", "1");
    config.param = load.text("param", "");
    config.readCmd = load.text("readcmd", "");
    config.effBegin = load.integer("effstr-begin", 0);
    config.effEnd = load.integer("effstr-end", 0);
    config.fixLength = load.integer("fix-length", 0);
    config.endByEnter = load.integer("end-by-enter", 0);
    load.text("pos-values", "");
    config.malformedPosValues =
        getIntMap(kStaticIni, config.section, "pos-values", config.posValues);
    config.timeout = load.integer("timeouts", 200);
    config.maxLength = load.integer("max-length", 0);
    config.minLength = load.integer("min-length", 0);
    config.numberSerials = load.text("number-serials", "");
    config.isBcd = load.integer("is-bcd", 0);
    return config;
}

std::string modeName(const ReaderConfig& config) {
    if (config.binaryMode()) {
        return config.isBcd != 0 ? "binary, BCD" : "binary, plain bytes";
    }
    if (config.effectiveRangePath()) {
        return "text, effective range";
    }
    if (config.endByEnter != 0) {
        return "text, line end";
    }
    return "text, first read only";
}

}  // namespace comid

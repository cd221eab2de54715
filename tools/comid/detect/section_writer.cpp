#include "section_writer.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_path.h"
#include "os_error_text.h"
#include "scratch_folder.h"

namespace comid {

namespace fs = std::filesystem;

namespace {

// The first free backup name: FILE.bak, FILE.bak.2, ...
fs::path backupName(const fs::path& file) {
    fs::path backup = file;
    backup += ".bak";
    for (int n = 2; fs::exists(backup); ++n) {
        backup = file;
        backup += ".bak." + std::to_string(n);
    }
    return backup;
}

// The section header written for `name`, and the section renamed to it.
ConfigSection renamed(ConfigSection section, const std::string& name) {
    section.name = name;
    if (!section.lines.empty()) {
        section.lines.front() = "[" + name + "]";
    }
    return section;
}

// The device file beside a base folder's configuration names the section before
// "select-section" does: then the edit is not what the reader reads.
std::string deviceFileNote(const fs::path& file) {
    const fs::path device = file.parent_path() / "devices" / "hardware_COMID.ini";
    std::ifstream in(device, std::ios::binary);
    if (!in) {
        return std::string();
    }
    std::ostringstream text;
    text << in.rdbuf();
    const ConfigText config(text.str());
    const ConfigSection* common = config.find("common");
    const std::string named = common != nullptr ? ConfigText::value(*common, "section") : "";
    return named.empty() ? std::string()
                         : "; but " + kutility::utf8Path(device) + " names [" + named +
                               "] in [common], which the reader takes before select-section";
}

}  // namespace

bool addSection(const std::string& file, ConfigSection section, std::string& said) {
    const fs::path path = kutility::fsPath(file);
    std::error_code error;
    const bool existed = fs::exists(path, error);
    std::string old;
    if (existed) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            said = "cannot read " + kutility::utf8Path(path);
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        old = text.str();
    }
    // A new file begins with the section that selects.
    ConfigText config(existed ? old : std::string("[comid]\n"));
    std::string note;
    const ConfigSection* same = config.find(section.name);
    if (same != nullptr && ConfigText::settings(*same) != ConfigText::settings(section)) {
        const std::string name = freeSectionName(config, section.name);
        note = "; [" + section.name + "] was there with other settings and stays as it was";
        section = renamed(section, name);
    }
    const bool unchanged = same != nullptr && note.empty();
    if (!unchanged) {
        config.put(section);
    }
    ConfigSection selector = config.find("comid") != nullptr ? *config.find("comid")
                                                             : ConfigSection{"comid", {"[comid]"}};
    config.put(ConfigText::withValue(selector, "select-section", section.name));

    fs::path backup;
    if (existed) {
        backup = backupName(path);
        fs::copy_file(path, backup, error);
        if (error) {
            said = "cannot keep a backup of " + kutility::utf8Path(path) + " as " +
                   kutility::utf8Path(backup) + ": " + kutility::osErrorText(error) +
                   "; nothing was written";
            return false;
        }
    }
    fs::path written = path;
    written += ".new";
    if (!writeTextFile(written, config.text())) {
        said = "cannot write " + kutility::utf8Path(written);
        return false;
    }
    fs::rename(written, path, error);
    if (error) {
        said = "cannot replace " + kutility::utf8Path(path) + ": " + kutility::osErrorText(error);
        fs::remove(written, error);
        return false;
    }
    said = std::string(unchanged ? "selected" : "added") + " [" + section.name + "] in " +
           kutility::utf8Path(path) +
           (existed ? " (the old file is kept as " + kutility::utf8Path(backup) + ")" : "") + note +
           deviceFileNote(path);
    return true;
}

}  // namespace comid

#include "candidates.h"

#include "profile.h"
#include "textutil.h"

namespace comid {

namespace {

// The candidates are read from a base folder of their own, which has no device file.
constexpr const char* kNoDeviceFile = ".\\config\\devices\\none.ini";

// Whether the section sets anything of a reader's.
bool holdsReaderKeys(const ConfigSection& section) {
    for (const std::string& setting : ConfigText::settings(section)) {
        const std::string key = setting.substr(0, setting.find('='));
        if (findSectionKey(key) != nullptr) {
            return true;
        }
    }
    return false;
}

int strictnessOf(const ReaderSettings& s, const kutility::SerialSettings& framing) {
    const FrameRules& f = s.frame;
    int strict = 0;
    strict += f.check != FrameCheck::none ? 4 : 0;
    strict += f.byteValues.empty() ? 0 : 2;
    strict += f.hexNumber || f.decimalNumber ? 1 : 0;
    strict += f.numberLength != 0 || f.numberMaxLength != 0 ? 1 : 0;
    strict += f.strictBcd ? 1 : 0;
    strict += static_cast<int>(s.posValues.size());
    strict += s.minLength != 0 || s.maxLength != 0 || s.fixLength != 0 ? 1 : 0;
    strict += framing.startByte >= 0 ? 1 : 0;
    strict += framing.endByte >= 0 || framing.length != 0 ? 1 : 0;
    return strict;
}

}  // namespace

std::vector<Candidate> loadCandidates(const ConfigText& text, bool udp) {
    std::vector<Candidate> found;
    for (std::size_t i = 1; i < text.sections().size(); ++i) {
        const ConfigSection& section = text.sections()[i];
        // [comid] chooses the section; as a reader's own it takes any token for a card.
        if (!holdsReaderKeys(section) || textutil::lowerAscii(section.name) == kDefaultSection) {
            continue;
        }
        Candidate candidate;
        candidate.section = section.name;
        // Read as the reader reads the section it is pointed at: named by select-section.
        kutility::setProfileOverride(kStaticIni, kDefaultSection, keys::selectSection.name,
                                     section.name);
        candidate.settings = loadReaderSettings(kNoDeviceFile);
        kutility::clearProfileOverrides();
        ReaderSettings& s = candidate.settings;
        // Over UDP a datagram holds a message of any kind the sections describe; a serial
        // reader is read only by the sections of a serial port.
        if (!udp && !s.serial()) {
            continue;
        }
        if (s.positions.refused) {
            candidate.refusal = "its number-serials has a position outside the record";
        } else {
            candidate.refusal = frameRulesProblem(s.frame, s.checkName);
        }
        std::string why;
        if (s.serial() && !kutility::parseSerialSettings(s.param, candidate.framing, &why)) {
            candidate.refusal = "its parameter text \"" + s.param + "\" is malformed: " + why;
        }
        candidate.strictness = strictnessOf(s, candidate.framing);
        found.push_back(std::move(candidate));
    }
    return found;
}

}  // namespace comid

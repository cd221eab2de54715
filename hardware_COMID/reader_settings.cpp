#include "reader_settings.h"

#include <cstring>

#include "profile.h"
#include "reader_initialisation.h"

namespace comid {

RecordRules ReaderSettings::rules() const {
    RecordRules rules;
    rules.maxLength = maxLength;
    rules.minLength = minLength;
    rules.fixLength = fixLength;
    rules.effBegin = effBegin;
    rules.effEnd = effEnd;
    rules.endByEnter = endByEnter;
    rules.posValues = posValues;
    rules.serialIndexes = positions.accepted;
    rules.section = section;
    rules.frame = frame;
    return rules;
}

const KeySource* ReaderSettings::source(const KeyInfo& key) const {
    for (const KeySource& found : sources) {
        if (found.key == &key) {
            return &found;
        }
    }
    return nullptr;
}

SettingsReader::SettingsReader(ReaderSettings& into, bool recordSources)
    : m_into(into), m_recordSources(recordSources) {
    std::memset(m_buffer, 0, sizeof m_buffer);
}

std::string SettingsReader::read(const KeyInfo& key, const std::string& section,
                                 const std::string& file) {
    kelGetPrivateProfileString(section.c_str(), key.name, key.fallback, m_buffer, sizeof m_buffer,
                               file.c_str());
    return m_buffer;
}

std::string SettingsReader::text(const KeyInfo& key) {
    std::string value = read(key, m_into.section, kStaticIni);
    record(key, value, 0);
    return value;
}

int SettingsReader::integer(const KeyInfo& key) {
    // The profile's 32 bits, kept unchanged in a signed number.
    const int value = static_cast<int>(
        kelGetPrivateProfileInt(m_into.section.c_str(), key.name, key.number, kStaticIni));
    record(key, key.fallback, value);
    return value;
}

void SettingsReader::record(const KeyInfo& key, const std::string& taken, int number) {
    if (!m_recordSources) {
        return;
    }
    KeySource source{&key, taken, false, 0, number};
    std::string whole;
    source.present = kutility::readProfileValue(kStaticIni, m_into.section, key.name, whole);
    source.fileLength = whole.size();
    if (key.kind != KeyKind::text && source.present) {
        source.value = whole;  // as written: an explanation compares it with the number taken
    }
    m_into.sources.push_back(std::move(source));
}

const std::string& SettingsReader::section(const std::string& deviceFile) {
    m_into.deviceFile = deviceFile;
    std::string named = read(keys::section, kCommonSection, deviceFile);
    SectionReason reason = SectionReason::deviceFile;
    std::string file = deviceFile;
    std::string section = kCommonSection;
    if (named.empty()) {
        named = read(keys::selectSection, kDefaultSection, kStaticIni);
        reason = SectionReason::selectSection;
        file = kStaticIni;
        section = kDefaultSection;
    }
    if (named.empty()) {
        m_into.section = kDefaultSection;
        m_into.sectionReason = SectionReason::fallback;
        return m_into.section;
    }
    m_into.section = named;
    m_into.sectionReason = reason;
    if (m_recordSources) {
        std::string whole;
        kutility::readProfileValue(
            file, section,
            reason == SectionReason::deviceFile ? keys::section.name : keys::selectSection.name,
            whole);
        m_into.sectionFileLength = whole.size();
    }
    return m_into.section;
}

int SettingsReader::pairs(const KeyInfo& key, std::map<int, int>& into) {
    const int malformed = getIntMap(kStaticIni, m_into.section, key.name, into);
    record(key, std::string(), malformed);
    return malformed;
}

std::string SettingsReader::frame() {
    FrameRules& frame = m_into.frame;
    m_into.checkName = text(keys::check);
    if (!parseFrameCheck(m_into.checkName, frame.check)) {
        frame.check = FrameCheck::none;
    }
    frame.checkFrom = integer(keys::checkFrom);
    frame.checkAt = integer(keys::checkAt);
    frame.checkHex = integer(keys::checkHex) != 0;
    frame.malformedByteValues = pairs(keys::byteValues, frame.byteValues);
    frame.strictBcd = integer(keys::strictBcd) != 0;
    frame.hexNumber = integer(keys::hexNumber) != 0;
    frame.decimalNumber = integer(keys::decimalNumber) != 0;
    frame.numberLength = integer(keys::numberLength);
    frame.numberMaxLength = integer(keys::numberMaxLength);
    return frameRulesProblem(frame, m_into.checkName);
}

ReaderSettings loadReaderSettings(const std::string& deviceFile) {
    ReaderSettings settings;
    InitialisationSteps openingNothing;
    if (initialise(deviceFile, settings, true, openingNothing).end ==
        Initialisation::End::positionRefused) {
        // A host that explains the settings wants the frame rules too.
        SettingsReader(settings, true).frame();
    }
    settings.isBcd = SettingsReader(settings, true).integer(keys::isBcd);
    return settings;
}

bool readIsBcd(const std::string& section, bool& bcd) {
    const kutility::ProfileHold hold({kStaticIni}, kutility::ProfileHold::Take::lastComplete);
    if (!hold.ok()) {
        return false;
    }
    bcd = kelGetPrivateProfileInt(section.c_str(), keys::isBcd.name, keys::isBcd.number,
                                  kStaticIni) != 0;
    return true;
}

}  // namespace comid

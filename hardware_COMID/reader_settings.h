// The reader's settings as one initialisation reads them from the profile files, with where
// each came from: the section and why it was chosen, each key's value, default and presence.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "frame_rules.h"
#include "reader_keys.h"
#include "reader_mode.h"
#include "record_positions.h"
#include "uid_decoding.h"

namespace comid {

enum class SectionReason {
    deviceFile,     // "section" in [common] of the device file
    selectSection,  // "select-section" in [comid] of kStaticIni
    fallback,       // neither named one: [comid]
};

// One key as read.
struct KeySource {
    const KeyInfo* key;
    std::string value;           // as the reader takes it: the default when absent, cut to size
    bool present = false;        // the file holds the key
    std::size_t fileLength = 0;  // the value's length in the file (more than value's when cut)
    int number = 0;  // an integer key: the number taken; pos-values: the malformed pairs
};

struct ReaderSettings {
    std::string deviceFile;  // as the reader names it, e.g. .\config\devices\hardware_COMID.ini
    std::string section = kDefaultSection;
    SectionReason sectionReason = SectionReason::fallback;
    std::size_t sectionFileLength = 0;  // the named section's length in the file

    std::string type = keys::type.fallback;
    std::string port = keys::port.fallback;
    std::string param;
    std::string readCmd;
    int effBegin = 0;
    int effEnd = 0;
    int fixLength = 0;
    int endByEnter = 0;
    std::map<int, int> posValues;
    int malformedPosValues = 0;  // pairs of pos-values that were skipped
    int timeout = keys::timeouts.number;
    int maxLength = 0;
    int minLength = 0;
    std::string numberSerials;
    RecordPositions positions;  // read when max-length is non-zero
    int isBcd = 0;              // read by the reader at every binary-mode card
    FrameRules frame;           // the settings beyond the described keys
    std::string checkName;      // "check" as written

    std::vector<KeySource> sources;  // every key read, in order (when sources are recorded)

    bool serial() const { return selectsSerialPort(type); }
    ReaderMode mode() const {
        return readerMode(maxLength, fixLength, effBegin, effEnd, endByEnter);
    }
    // What a card read works with: the one place where it is built from the settings.
    RecordRules rules() const;
    // The source of `key`, or nullptr when it was not read.
    const KeySource* source(const KeyInfo& key) const;
};

// Reads the keys of the reader as the profile functions answer them, each text key through one
// zeroed buffer of kTextBufferSize. With `recordSources` each key's presence and full length
// are looked up too and kept in the settings' sources (for explanations and reports; it costs
// one more lookup per key). The order of the reads is the initialisation's
// (reader_initialisation.h).
class SettingsReader {
public:
    SettingsReader(ReaderSettings& into, bool recordSources);
    SettingsReader(const SettingsReader&) = delete;
    SettingsReader& operator=(const SettingsReader&) = delete;

    // The section: named by the device file, else by "select-section", else [comid]; with
    // why it was chosen, in the settings.
    const std::string& section(const std::string& deviceFile);
    // A key of the reader's section, text or integer (its 32 bits kept in a signed number).
    std::string text(const KeyInfo& key);
    int integer(const KeyInfo& key);
    // A key of position:value pairs into `pairs`; answers how many pairs were malformed.
    int pairs(const KeyInfo& key, std::map<int, int>& pairs);
    // The frame checks and number rules (all off by default), in their order. Answers why
    // they cannot be used, or the empty text.
    std::string frame();

private:
    // One text through the buffer, as the profile functions answer it.
    std::string read(const KeyInfo& key, const std::string& section, const std::string& file);
    void record(const KeyInfo& key, const std::string& taken, int number);

    ReaderSettings& m_into;
    bool m_recordSources;
    char m_buffer[kTextBufferSize];
};

// Every key in the reader's order, as an initialisation whose open succeeds reads them (the
// frame rules also after a refused position), and "is-bcd"; with their sources. Opens nothing.
ReaderSettings loadReaderSettings(const std::string& deviceFile);

// The BCD flag of a binary-mode card, read at every call, so an edit takes effect with the next
// card: from the file's last complete state, never from one half written. False when the file
// has none to give (first seen while being written, and still so after a wait).
bool readIsBcd(const std::string& section, bool& bcd);

}  // namespace comid

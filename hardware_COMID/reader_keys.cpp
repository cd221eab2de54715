#include "reader_keys.h"

#include "frame_rules.h"
#include "textutil.h"

namespace comid {

const std::vector<const KeyInfo*>& sectionKeys() {
    static const std::vector<const KeyInfo*> all{
        &keys::type,          &keys::port,         &keys::param,           &keys::readCmd,
        &keys::effBegin,      &keys::effEnd,       &keys::fixLength,       &keys::endByEnter,
        &keys::posValues,     &keys::timeouts,     &keys::maxLength,       &keys::minLength,
        &keys::numberSerials, &keys::check,        &keys::checkFrom,       &keys::checkAt,
        &keys::checkHex,      &keys::byteValues,   &keys::strictBcd,       &keys::hexNumber,
        &keys::decimalNumber, &keys::numberLength, &keys::numberMaxLength, &keys::isBcd,
    };
    return all;
}

const KeyInfo* findSectionKey(const std::string& name) {
    for (const KeyInfo* key : sectionKeys()) {
        if (textutil::equalsIgnoreCase(name, key->name)) {
            return key;
        }
    }
    return nullptr;
}

bool integerReadAsWritten(const std::string& text, int number) {
    std::string digits = textutil::trimmed(text);
    const std::size_t first = !digits.empty() && (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
    while (digits.size() > first + 1 && digits[first] == '0') {
        digits.erase(first, 1);
    }
    if (digits.size() == first || digits.size() - first > 11 ||
        digits.find_first_not_of("0123456789", first) != std::string::npos) {
        return false;
    }
    return std::stoll(digits) == number;
}

bool selectsSerialPort(const std::string& type) {
    return type == "com";
}

}  // namespace comid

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

bool selectsSerialPort(const std::string& type) {
    return type == "com";
}

}  // namespace comid

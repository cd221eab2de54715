// Code pages on POSIX: Windows code page numbers mapped to iconv's names.
#include <iconv.h>

#include <cerrno>

#include "codepage.h"

namespace kutility {
namespace detail {

namespace {

std::string iconvName(int codePage) {
    switch (codePage) {
        case 65001:
            return "UTF-8";
        case 1200:
            return "UTF-16LE";
        case 1201:
            return "UTF-16BE";
        case 12000:
            return "UTF-32LE";
        case 12001:
            return "UTF-32BE";
        case 20127:
            return "US-ASCII";
        case 20866:
            return "KOI8-R";
        case 21866:
            return "KOI8-U";
        case 51932:
            return "EUC-JP";
        case 51949:
            return "EUC-KR";
        case 54936:
            return "GB18030";
        case 28603:
            return "ISO-8859-13";
        case 28605:
            return "ISO-8859-15";
        default:
            break;
    }
    if (codePage >= 28591 && codePage <= 28599) {
        return "ISO-8859-" + std::to_string(codePage - 28590);
    }
    return codePage > 0 ? "CP" + std::to_string(codePage) : std::string();
}

// Text passes through code points: decoding and encoding fail separately, so an undecodable
// byte and an unencodable character each become one '?'.
const char* const kCodePoints = "UTF-32LE";
const std::string kCodePointQuestionMark("?\0\0\0", 4);

class Converter {
public:
    Converter(const std::string& to, const std::string& from)
        : m_cd(to.empty() || from.empty() ? invalid() : ::iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (valid()) {
            ::iconv_close(m_cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return m_cd != invalid(); }

    // Converts all of `input`; each piece that does not convert is replaced with
    // `replacement` (already in the output encoding), `unit` input bytes at a time.
    std::string run(const std::string& input, const std::string& replacement, std::size_t unit) {
        ::iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        std::string output;
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        char buffer[4096];
        while (inLeft > 0) {
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = ::iconv(m_cd, &in, &inLeft, &out, &outLeft);
            const int error = errno;
            output.append(buffer, static_cast<std::size_t>(out - buffer));
            if (result != static_cast<std::size_t>(-1) || (error == E2BIG && out != buffer)) {
                continue;
            }
            // Invalid, incomplete or unconvertible input: replace one unit and go on.
            const std::size_t skipped = unit < inLeft ? unit : inLeft;
            in += skipped;
            inLeft -= skipped;
            output += replacement;
        }
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        ::iconv(m_cd, nullptr, nullptr, &out, &outLeft);  // closes a shift state
        output.append(buffer, static_cast<std::size_t>(out - buffer));
        return output;
    }

private:
    // iconv_open's answer for a failure, as the C library defines it.
    static iconv_t invalid() {
        return reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
    }

    iconv_t m_cd;
};

}  // namespace

int platformCodePage() {
    return 65001;
}

bool convertText(const std::string& text, int fromCodePage, int toCodePage,
                 std::string& converted) {
    Converter decoder(kCodePoints, iconvName(fromCodePage));
    Converter encoder(iconvName(toCodePage), kCodePoints);
    if (!decoder.valid() || !encoder.valid()) {
        return false;
    }
    const std::string questionMark = encoder.run(kCodePointQuestionMark, std::string(), 4);
    converted = encoder.run(decoder.run(text, kCodePointQuestionMark, 1), questionMark, 4);
    return true;
}

}  // namespace detail
}  // namespace kutility

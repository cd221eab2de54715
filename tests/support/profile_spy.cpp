#include "profile_spy.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "profile.h"
#include "tzstring.h"

namespace {

std::mutex g_mutex;
bool g_recording = false;
// Inside a profile lookup, whose own number parsing is not the caller's.
thread_local bool t_insideLookup = false;

class InsideLookup {
public:
    InsideLookup() { t_insideLookup = true; }
    ~InsideLookup() { t_insideLookup = false; }
    InsideLookup(const InsideLookup&) = delete;
    InsideLookup& operator=(const InsideLookup&) = delete;
};

std::vector<std::string>& calls() {
    static std::vector<std::string> recorded;
    return recorded;
}

std::string& failingKey() {
    static std::string key;
    return key;
}

// Records a lookup of `key`, or fails it when told to.
void lookup(const std::string& line, const char* key) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (key != nullptr && !failingKey().empty() && failingKey() == key) {
        failingKey().clear();
        throw std::bad_alloc();
    }
    if (g_recording) {
        calls().push_back(line);
    }
}

void record(const std::string& line) {
    lookup(line, nullptr);
}

std::string text(const char* value) {
    return value != nullptr ? value : "(null)";
}

// The real function behind the one this file stands in for, by its symbol.
template <class Function>
Function real(const char* symbol) {
    void* found = ::dlsym(RTLD_NEXT, symbol);
    if (found == nullptr) {
        std::abort();  // the library's symbols are not what this spy was written for
    }
    return reinterpret_cast<Function>(found);
}

}  // namespace

// The C++ names of the functions stood in for, as the libraries export them.
std::uint32_t kelGetPrivateProfileString(const char* section, const char* key,
                                         const char* defaultText, char* buffer, std::uint32_t size,
                                         const char* file) {
    using Real =
        std::uint32_t (*)(const char*, const char*, const char*, char*, std::uint32_t, const char*);
    static const Real forward = real<Real>("_Z26kelGetPrivateProfileStringPKcS0_S0_PcjS0_");
    lookup("text " + text(file) + " [" + text(section) + "] " + text(key) + " \"" +
               text(defaultText) + "\" " + std::to_string(size),
           key);
    const InsideLookup inside;
    return forward(section, key, defaultText, buffer, size, file);
}

std::uint32_t kelGetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                      const char* file) {
    using Real = std::uint32_t (*)(const char*, const char*, int, const char*);
    static const Real forward = real<Real>("_Z23kelGetPrivateProfileIntPKcS0_iS0_");
    lookup("int " + text(file) + " [" + text(section) + "] " + text(key) + " " +
               std::to_string(defaultValue),
           key);
    const InsideLookup inside;
    return forward(section, key, defaultValue, file);
}

int getIntMap(const std::string& file, const std::string& section, const std::string& key,
              std::map<int, int>& map) {
    using Real =
        int (*)(const std::string&, const std::string&, const std::string&, std::map<int, int>&);
    static const Real forward = real<Real>(
        "_Z9getIntMapRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES6_S6_RSt3mapIiiSt4"
        "lessIiESaISt4pairIKiiEEE");
    lookup("pairs " + file + " [" + section + "] " + key, key.c_str());
    const InsideLookup inside;
    return forward(file, section, key, map);
}

int TZString::GetInt(const std::string& text) {
    using Real = int (*)(const std::string&);
    static const Real forward =
        real<Real>("_ZN8TZString6GetIntERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");
    if (!t_insideLookup) {
        record("GetInt \"" + text + "\"");
    }
    return forward(text);
}

namespace testing_support {

void startCallRecord() {
    std::lock_guard<std::mutex> lock(g_mutex);
    calls().clear();
    g_recording = true;
}

std::vector<std::string> recordedCalls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return calls();
}

void noteCall(const std::string& line) {
    record(line);
}

void failNextLookupOf(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_mutex);
    failingKey() = key;
}

}  // namespace testing_support

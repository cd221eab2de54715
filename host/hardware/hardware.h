// The hardware framework: devices, their function interfaces and the enumerations.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "export.h"

enum HW_READER_TYPE {
    HW_READER_UNKNOWN = 0,
    HW_READER_MAGNETIC = 1,
    HW_READER_CONTACT_IC = 2,
    HW_READER_CONTACTLESS_IC = 3,
    HW_READER_BARCODE = 4,
    HW_READER_ID_UID = 14,
};

enum HW_CARD_TYPE {
    HW_CARD_UNKNOWN = 0,
    HW_CARD_MAGNETIC = 1,
    HW_CARD_CONTACT_IC = 2,
    HW_CARD_CONTACTLESS_IC = 3,
    HW_CARD_ID = 8,
};

enum HW_FUNCTION {
    HW_FUNC_NONE = 0,
    HW_FUNC_READ_TRACK = 1,
    HW_FUNC_READ_CHIP = 2,
    HW_FUNC_READ_UID = 3,
};

// The display name of a card type ("ID card" for HW_CARD_ID).
HARDWARE_API std::string getCardName(HW_CARD_TYPE type);

class HARDWARE_API IAny {
public:
    IAny() = default;
    IAny(const IAny&) = delete;
    IAny& operator=(const IAny&) = delete;
    virtual ~IAny();
};

// Base of every function interface a device offers.
class HARDWARE_API IFunction : public IAny {
public:
    ~IFunction() override;
};

// Reading the identifier of the card in front of the reader.
class HARDWARE_API ItfCardReaderUID : public virtual IFunction {
public:
    static constexpr const char* kName = "ItfCardReaderUID";

    ~ItfCardReaderUID() override;
    // Answers the card's UID, or the empty string when none was read. A non-empty UID
    // replaces the content of `results` with ten entries, the UID at index 4.
    virtual std::string readUID(std::vector<std::string>& results, const char* extra) = 0;
};

// The function interfaces of a device, looked up by interface name (e.g. ItfCardReaderUID::kName).
class HARDWARE_API IInterfaceContainer : public IAny {
public:
    ~IInterfaceContainer() override;

    // Appends the recorded interfaces that implement `name`; answers how many there are.
    virtual int getInterface(const std::string& name, std::vector<IFunction*>& functions) = 0;
    // The first recorded interface that implements `name`, or nullptr.
    virtual IFunction* getInterface(const std::string& name) = 0;

    void addFuncInfo(IFunction* function);
    void removeFuncInfo(IFunction* function);

protected:
    std::vector<IFunction*> m_functions;
};

class HARDWARE_API IHardware : public IInterfaceContainer {
public:
    ~IHardware() override;

    // Calls initialize_impl; sets the initialised flag on success.
    virtual bool initialize();
    // Calls terminate_impl for an initialised device and clears the flag.
    virtual void terminate();
    virtual bool isFunctionEnabled(HW_FUNCTION function) = 0;
    virtual int check() = 0;
    virtual int repair() = 0;
    virtual std::string getDeviceUniqueID(bool refresh) = 0;
    virtual bool initialize_impl() = 0;
    virtual void terminate_impl() = 0;
    virtual int beep(int times) = 0;
    virtual HW_READER_TYPE getHardwareType() = 0;
    virtual std::string getHardwareName() const = 0;
    virtual std::map<HW_CARD_TYPE, std::string> getSupportedCardType() = 0;
    virtual std::string getErrorInfo(int code) = 0;

    bool isInitialized() const;
    void setInitialized(bool initialized);

    // The profile file of a device: ".\config\devices\<deviceKey>.ini".
    std::string getDevConfigFile(const std::string& deviceKey) const;
    static std::string devConfigFileFor(const std::string& deviceKey);

protected:
    // Given by the hardware manager when the device registers: the key of its module.
    std::string m_deviceKey;

private:
    friend class CHardwareMgr;
    bool m_initialized = false;
};

// The framework's default device behaviour.
class HARDWARE_API IHardwareImpl : public IHardware {
public:
    ~IHardwareImpl() override;

    int getInterface(const std::string& name, std::vector<IFunction*>& functions) override;
    IFunction* getInterface(const std::string& name) override;
    // 0 when the device is initialised, -1 otherwise.
    int check() override;
    // Terminates and initialises again; 0 on success, -1 otherwise.
    int repair() override;
    // The device key.
    std::string getHardwareName() const override;
};

// The interface `Itf` of a device, or nullptr.
template <class Itf>
Itf* findInterface(IHardware& hardware) {
    return dynamic_cast<Itf*>(hardware.getInterface(Itf::kName));
}

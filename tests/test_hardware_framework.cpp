// The framework's own behaviour, with a small device defined here.
#include <gtest/gtest.h>

#include "hardware.h"
#include "hardware_mgr.h"
#include "host_recorder.h"

namespace {

using testing_support::HostRecorder;

class FakeDevice : public IHardwareImpl, public ItfCardReaderUID {
public:
    FakeDevice() { addFuncInfo(static_cast<ItfCardReaderUID*>(this)); }
    ~FakeDevice() override { removeFuncInfo(static_cast<ItfCardReaderUID*>(this)); }

    bool isFunctionEnabled(HW_FUNCTION) override { return true; }
    std::string getDeviceUniqueID(bool) override { return "id"; }
    bool initialize_impl() override {
        ++initializations;
        return initializeAnswer;
    }
    void terminate_impl() override { ++terminations; }
    int beep(int) override { return 0; }
    HW_READER_TYPE getHardwareType() override { return HW_READER_BARCODE; }
    std::map<HW_CARD_TYPE, std::string> getSupportedCardType() override { return {}; }
    std::string getErrorInfo(int) override { return ""; }
    std::string readUID(std::vector<std::string>&, const char*) override { return "uid"; }

    bool initializeAnswer = true;
    int initializations = 0;
    int terminations = 0;
};

TEST(Framework, InitializeSetsTheFlagOnlyOnSuccess) {
    FakeDevice device;
    EXPECT_FALSE(device.isInitialized());
    device.initializeAnswer = false;
    EXPECT_FALSE(device.initialize());
    EXPECT_FALSE(device.isInitialized());
    device.initializeAnswer = true;
    EXPECT_TRUE(device.initialize());
    EXPECT_TRUE(device.isInitialized());
    EXPECT_EQ(device.initializations, 2);
}

TEST(Framework, TerminateCallsTheDeviceOnlyWhenInitialised) {
    FakeDevice device;
    device.terminate();
    EXPECT_EQ(device.terminations, 0);
    ASSERT_TRUE(device.initialize());
    device.terminate();
    device.terminate();
    EXPECT_EQ(device.terminations, 1);
    EXPECT_FALSE(device.isInitialized());
}

TEST(Framework, CheckAndRepairFollowTheInitialisedState) {
    FakeDevice device;
    EXPECT_EQ(device.check(), -1);
    EXPECT_EQ(device.repair(), 0);
    EXPECT_EQ(device.check(), 0);
    device.initializeAnswer = false;
    EXPECT_EQ(device.repair(), -1);
    EXPECT_EQ(device.terminations, 1);
    EXPECT_EQ(device.check(), -1);
}

TEST(Framework, GetInterfaceAnswersTheRecordedFunctionInterfaces) {
    FakeDevice device;
    IFunction* function = device.getInterface(ItfCardReaderUID::kName);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(dynamic_cast<ItfCardReaderUID*>(function), static_cast<ItfCardReaderUID*>(&device));
    EXPECT_EQ(findInterface<ItfCardReaderUID>(device), static_cast<ItfCardReaderUID*>(&device));

    std::vector<IFunction*> functions{nullptr};
    EXPECT_EQ(device.getInterface(ItfCardReaderUID::kName, functions), 1);
    EXPECT_EQ(functions, (std::vector<IFunction*>{nullptr, function}));

    EXPECT_EQ(device.getInterface("ItfSomethingElse"), nullptr);
    EXPECT_EQ(device.getInterface("ItfSomethingElse", functions), 0);

    device.removeFuncInfo(function);
    EXPECT_EQ(device.getInterface(ItfCardReaderUID::kName), nullptr);
}

TEST(Framework, DeviceConfigFileAndCardNames) {
    FakeDevice device;
    EXPECT_EQ(device.getDevConfigFile("hardware_COMID"), ".\\config\\devices\\hardware_COMID.ini");
    EXPECT_EQ(getCardName(HW_CARD_ID), "ID card");
    EXPECT_EQ(getCardName(static_cast<HW_CARD_TYPE>(1234)), "unknown card");
}

TEST(Manager, RegistersEachDeviceOnceAndTellsListeners) {
    HostRecorder recorder;
    CHardwareMgr& manager = *CHardwareMgr::Instance();
    {
        FakeDevice device;
        EXPECT_EQ(manager.addHardware(&device), 0);
        EXPECT_EQ(manager.addHardware(&device), -1);
        EXPECT_EQ(manager.addHardware(nullptr), -1);
        EXPECT_EQ(manager.hardwareOfType(HW_READER_BARCODE), std::vector<IHardware*>{&device});
        EXPECT_TRUE(manager.hardwareOfType(HW_READER_ID_UID).empty());
        EXPECT_EQ(manager.removeHardware(&device), 0);
        EXPECT_EQ(manager.removeHardware(&device), -1);
        EXPECT_TRUE(manager.hardwareOfType(HW_READER_BARCODE).empty());
    }
    EXPECT_EQ(recorder.lines(),
              (std::vector<std::string>{"added ", "removed ", "destroyed uninitialised"}));
}

TEST(Manager, ModuleKeysAreFileStemsWithoutLibPrefix) {
    EXPECT_EQ(CHardwareMgr::moduleKey("/opt/app/hardware_COMID.so"), "hardware_COMID");
    EXPECT_EQ(CHardwareMgr::moduleKey("C:\\app\\hardware_COMID.dll"), "hardware_COMID");
    EXPECT_EQ(CHardwareMgr::moduleKey("libhardware_COMID.so.1"), "hardware_COMID");
    EXPECT_EQ(CHardwareMgr::moduleKey("hardware_COMID"), "hardware_COMID");
    EXPECT_EQ(CHardwareMgr::moduleKey("lib.so"), "lib");
}

TEST(Manager, LoadingAMissingModuleFailsWithAReason) {
    CHardwareMgr& manager = *CHardwareMgr::Instance();
    std::string error;
    EXPECT_NE(manager.loadModule("/nonexistent/hardware_NONE.so", &error), 0);
    EXPECT_NE(error.find("hardware_NONE"), std::string::npos) << error;
    EXPECT_TRUE(manager.moduleHardware("hardware_NONE").empty());
    // A failed load leaves nothing behind: the same key can be tried again.
    EXPECT_NE(manager.loadModule("/nonexistent/hardware_NONE.so", &error), 0);
    EXPECT_EQ(error.find("loaded already"), std::string::npos) << error;
    EXPECT_NE(manager.unloadModule("hardware_NONE", &error), 0);
    EXPECT_NE(error.find("not loaded"), std::string::npos) << error;
}

}  // namespace

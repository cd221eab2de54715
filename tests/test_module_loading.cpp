// The module as a host meets it: loaded at run time, registering its reader, unloaded again.
#include <gtest/gtest.h>

#include <climits>

#include "hardware_mgr.h"
#include "host_recorder.h"
#include "profile.h"
#include "temp_folder.h"
#include "udp_peer.h"

namespace {

using testing_support::builtModulePath;
using testing_support::HostRecorder;
using testing_support::moduleResident;
using testing_support::TempFolder;

constexpr const char* kKey = "hardware_COMID";

class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        kutility::setBaseFolder(m_folder.path());
        std::string error;
        ASSERT_EQ(manager().loadModule(builtModulePath(), &error), 0) << error;
        const std::vector<IHardware*> devices = manager().moduleHardware(kKey);
        ASSERT_EQ(devices.size(), 1U);
        m_reader = devices.front();
    }

    void TearDown() override {
        unload();
        kutility::setBaseFolder(".");
    }

    void unload() {
        if (m_reader != nullptr) {
            std::string error;
            EXPECT_EQ(manager().unloadModule(kKey, &error), 0) << error;
            m_reader = nullptr;
        }
    }

    // A UDP reader on a free loopback port: initialises without any hardware.
    void configureUdpReader() const {
        m_folder.write(
            "config/static.ini",
            "[comid]\ntype=udp\nport=" + std::to_string(testing_support::freeUdpPort()) + "\n");
    }

    static CHardwareMgr& manager() { return *CHardwareMgr::Instance(); }

    TempFolder m_folder;
    HostRecorder m_recorder;
    IHardware* m_reader = nullptr;
};

TEST_F(LoadedModule, RegistersOneIdReaderOfferingItsUidInterface) {
    EXPECT_EQ(m_recorder.lines(), std::vector<std::string>{"added hardware_COMID"});
    EXPECT_EQ(m_reader->getHardwareType(), HW_READER_ID_UID);
    EXPECT_EQ(m_reader->getHardwareName(), kKey);
    EXPECT_EQ(manager().hardwareOfType(HW_READER_ID_UID), std::vector<IHardware*>{m_reader});

    ItfCardReaderUID* uid = findInterface<ItfCardReaderUID>(*m_reader);
    ASSERT_NE(uid, nullptr);
    std::vector<IFunction*> functions;
    EXPECT_EQ(m_reader->getInterface(ItfCardReaderUID::kName, functions), 1);
    EXPECT_EQ(functions, std::vector<IFunction*>{m_reader->getInterface(ItfCardReaderUID::kName)});

    // Not initialised: no transport, so a read gives nothing and leaves the list alone.
    std::vector<std::string> list{"kept"};
    EXPECT_EQ(uid->readUID(list, nullptr), "");
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

TEST_F(LoadedModule, GivesItsFixedAnswersInEveryState) {
    auto expectFixedAnswers = [this] {
        for (const int function : {INT_MIN, -1, 0, 1, 2, 4, 14, INT_MAX}) {
            EXPECT_FALSE(m_reader->isFunctionEnabled(static_cast<HW_FUNCTION>(function)));
        }
        EXPECT_TRUE(m_reader->isFunctionEnabled(HW_FUNC_READ_UID));
        const auto cards = m_reader->getSupportedCardType();
        EXPECT_EQ(cards, (std::map<HW_CARD_TYPE, std::string>{{HW_CARD_ID, "ID card"}}));
        EXPECT_EQ(m_reader->getSupportedCardType(), cards);
        for (const int times : {0, 1, -1, 100}) {
            EXPECT_EQ(m_reader->beep(times), 0);
        }
        EXPECT_EQ(m_reader->getDeviceUniqueID(true), "00-00-00-00");
        EXPECT_EQ(m_reader->getDeviceUniqueID(false), "00-00-00-00");
        EXPECT_EQ(m_reader->getHardwareType(), HW_READER_ID_UID);
    };
    expectFixedAnswers();
    configureUdpReader();
    ASSERT_TRUE(m_reader->initialize());
    m_recorder.clear();
    expectFixedAnswers();
    EXPECT_EQ(m_recorder.count("sent"), 0) << "beep must not reach the device";
    m_reader->terminate();
    expectFixedAnswers();
}

TEST_F(LoadedModule, UnloadTerminatesAnInitialisedReaderOnceThenDestroysIt) {
    configureUdpReader();
    ASSERT_TRUE(m_reader->initialize());
    m_recorder.clear();
    unload();
    EXPECT_EQ(m_recorder.lines(), (std::vector<std::string>{"removed hardware_COMID", "closed open",
                                                            "destroyed uninitialised"}));
    EXPECT_TRUE(manager().hardware().empty());
}

TEST_F(LoadedModule, UnloadDestroysANeverInitialisedReaderWithoutTerminating) {
    unload();
    EXPECT_EQ(m_recorder.lines(),
              (std::vector<std::string>{"added hardware_COMID", "removed hardware_COMID",
                                        "destroyed uninitialised"}));
}

TEST_F(LoadedModule, UnloadAfterTerminateDoesNotTerminateAgain) {
    configureUdpReader();
    ASSERT_TRUE(m_reader->initialize());
    m_reader->terminate();
    m_recorder.clear();
    unload();
    EXPECT_EQ(m_recorder.lines(),
              (std::vector<std::string>{"removed hardware_COMID", "destroyed uninitialised"}));
}

TEST_F(LoadedModule, CannotBeLoadedTwice) {
    std::string error;
    EXPECT_NE(manager().loadModule(builtModulePath(), &error), 0);
    EXPECT_NE(error.find("loaded already"), std::string::npos) << error;
    EXPECT_EQ(manager().moduleHardware(kKey).size(), 1U);
}

TEST(ModuleLifetime, LoadsAndReallyUnloadsManyTimes) {
    HostRecorder recorder;
    CHardwareMgr& manager = *CHardwareMgr::Instance();
    const std::string path = builtModulePath();
    constexpr int kCycles = 200;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        std::string error;
        ASSERT_EQ(manager.loadModule(path, &error), 0) << error;
        const std::vector<IHardware*> devices = manager.moduleHardware(kKey);
        ASSERT_EQ(devices.size(), 1U);
        ASSERT_NE(findInterface<ItfCardReaderUID>(*devices.front()), nullptr);
        // Creates the module's result-text table, which must go with the module.
        EXPECT_FALSE(devices.front()->getErrorInfo(0).empty());
        ASSERT_EQ(manager.unloadModule(kKey, &error), 0) << error;
        ASSERT_FALSE(moduleResident(path)) << "still in memory after cycle " << cycle;
        ASSERT_TRUE(manager.hardware().empty());
    }
    EXPECT_EQ(recorder.count("added"), kCycles);
    EXPECT_EQ(recorder.count("removed"), kCycles);
    EXPECT_EQ(recorder.count("destroyed"), kCycles);
}

}  // namespace

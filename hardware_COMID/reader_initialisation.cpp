#include "reader_initialisation.h"

#include "record_positions.h"

namespace comid {

InitialisationSteps::~InitialisationSteps() = default;
void InitialisationSteps::section(const std::string&) {}
void InitialisationSteps::type(const std::string&) {}
void InitialisationSteps::readCmd(const std::string&) {}
void InitialisationSteps::effBegin(int) {}
void InitialisationSteps::effEnd(int) {}
void InitialisationSteps::fixLength(int) {}
void InitialisationSteps::endByEnter(int) {}
void InitialisationSteps::posValues(const std::map<int, int>&) {}
void InitialisationSteps::timeout(int) {}
int InitialisationSteps::open(const std::string&, const std::string&) {
    return 0;
}
void InitialisationSteps::maxLength(int) {}
void InitialisationSteps::minLength(int) {}
void InitialisationSteps::serialIndexes(const std::vector<int>&) {}
void InitialisationSteps::frame(const FrameRules&) {}

Initialisation initialise(const std::string& deviceFile, ReaderSettings& settings,
                          bool recordSources, InitialisationSteps& steps) {
    ReaderSettings& s = settings;
    SettingsReader profile(s, recordSources);
    Initialisation outcome;

    steps.section(profile.section(deviceFile));
    steps.type(s.type = profile.text(keys::type));
    s.port = profile.text(keys::port);
    s.param = profile.text(keys::param);
    steps.readCmd(s.readCmd = profile.text(keys::readCmd));
    steps.effBegin(s.effBegin = profile.integer(keys::effBegin));
    steps.effEnd(s.effEnd = profile.integer(keys::effEnd));
    steps.fixLength(s.fixLength = profile.integer(keys::fixLength));
    steps.endByEnter(s.endByEnter = profile.integer(keys::endByEnter));
    s.malformedPosValues = profile.pairs(keys::posValues, s.posValues);
    steps.posValues(s.posValues);
    steps.timeout(s.timeout = profile.integer(keys::timeouts));

    outcome.openResult = steps.open(s.port, s.param);
    if (outcome.openResult != 0) {
        outcome.end = Initialisation::End::openFailed;
        return outcome;
    }
    steps.maxLength(s.maxLength = profile.integer(keys::maxLength));
    steps.minLength(s.minLength = profile.integer(keys::minLength));
    s.numberSerials = profile.text(keys::numberSerials);
    if (s.maxLength != 0) {
        s.positions = readPositions(s.numberSerials, s.maxLength);
        steps.serialIndexes(s.positions.accepted);
        if (s.positions.refused) {
            outcome.end = Initialisation::End::positionRefused;
            return outcome;
        }
    }

    outcome.frameProblem = profile.frame();
    steps.frame(s.frame);
    if (!outcome.frameProblem.empty()) {
        outcome.end = Initialisation::End::frameRefused;
    }
    return outcome;
}

}  // namespace comid

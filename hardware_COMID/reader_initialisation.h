// The reader's initialisation in its order: each key read as the profile functions answer it
// and handed to the reader at once, the transport opened between "timeouts" and "max-length",
// the record positions checked up to the first refused one, then the frame rules. The module
// does what each step asks of it; comid check reads the same steps without opening anything.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "frame_rules.h"
#include "reader_settings.h"

namespace comid {

// What a reader does at each step. Every value comes as its key is read, so a reader that
// keeps them has the earlier ones new when a later step fails. By default nothing is kept and
// the open succeeds without opening anything.
class InitialisationSteps {
public:
    virtual ~InitialisationSteps();

    virtual void section(const std::string& name);
    // "type": designates the transport ("com" the serial port, anything else UDP).
    virtual void type(const std::string& type);
    virtual void readCmd(const std::string& command);
    virtual void effBegin(int value);
    virtual void effEnd(int value);
    virtual void fixLength(int value);
    virtual void endByEnter(int value);
    virtual void posValues(const std::map<int, int>& values);
    virtual void timeout(int value);
    // Opens the designated transport with the port and parameter texts read; answers as
    // ICommunicator::open does (0: open).
    virtual int open(const std::string& port, const std::string& param);
    // After a successful open.
    virtual void maxLength(int value);
    virtual void minLength(int value);
    // With max-length non-zero: the positions before the first refused one, all when none is.
    virtual void serialIndexes(const std::vector<int>& positions);
    virtual void frame(const FrameRules& rules);
};

// How an initialisation ended.
struct Initialisation {
    enum class End {
        ready,            // the transport is open and every setting can be used
        openFailed,       // `openResult` is not 0; the keys read after the open were not read
        positionRefused,  // a position of number-serials (settings.positions); nothing after
        frameRefused,     // the frame rules cannot be used (`frameProblem`)
    };
    End end = End::ready;
    int openResult = 0;
    std::string frameProblem;
};

// Reads the keys of `deviceFile`'s reader into `settings` (with their sources when
// `recordSources`) in the initialisation's order, handing each to `steps` as it is read.
Initialisation initialise(const std::string& deviceFile, ReaderSettings& settings,
                          bool recordSources, InitialisationSteps& steps);

}  // namespace comid

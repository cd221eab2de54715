// The comid command line as a user meets it: --version, the answers to mistakes, each command's
// help, and the manual page and bash completion that must stay true to it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "comid_process.h"
#include "temp_folder.h"

namespace {

using testing_support::ComidProcess;
using testing_support::TempFolder;

std::string all(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ComidVersion, SaysTheVersionBuildAndPlatform) {
    ComidProcess text({"--version"});
    EXPECT_EQ(text.finish(), 0) << text.errors();
    ASSERT_EQ(text.lines().size(), 1U);
    EXPECT_TRUE(std::regex_match(text.lines()[0],
                                 std::regex("comid " COMID_VERSION R"( \(.+, .+; \S+ \S+\))")))
        << text.lines()[0];

    ComidProcess json({"--version", "--json"});
    EXPECT_EQ(json.finish(), 0) << json.errors();
    ASSERT_EQ(json.lines().size(), 1U);
    EXPECT_TRUE(std::regex_match(
        json.lines()[0],
        std::regex(R"(\{"version":")" COMID_VERSION R"(","build":"[^"]+","platform":"[^"]+"\})")))
        << json.lines()[0];
}

struct UsageCase {
    std::vector<std::string> args;
    std::string said;  // a part of what stderr must say
};

void PrintTo(const UsageCase& c, std::ostream* out) {
    for (const std::string& arg : c.args) {
        *out << arg << ' ';
    }
}

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// Each mistake exits with 2 and says in a line or two what was wrong and what was meant.
TEST_P(UsageError, SaysWhatWasMeant) {
    ComidProcess comid(GetParam().args);
    EXPECT_EQ(comid.finish(), 2) << comid.errors();
    EXPECT_NE(comid.errors().find(GetParam().said), std::string::npos) << comid.errors();
    EXPECT_LT(comid.errors().size(), 300U) << comid.errors();
    EXPECT_TRUE(comid.lines().empty()) << all(comid.lines());
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, UsageError,
    ::testing::Values(
        UsageCase{{"reed"}, R"("reed" is not a command; did you mean "read"?)"},
        UsageCase{{"--root", "/tmp", "chek"}, R"(did you mean "check"?)"},
        UsageCase{{"list"}, "the commands are read, serve, check, detect, sim, demo, ports"},
        UsageCase{{"read", "--jsno"},
                  R"("--jsno" is not an option of "read"; did you mean "--json"?)"},
        UsageCase{{"ports", "--verbos"}, R"(did you mean "--verbose"?)"},
        UsageCase{{"read", "--rec"}, R"(did you mean "--reconnect"?)"},
        UsageCase{{"read", "--reads", "-1"}, "--reads: -1 is out of range: 0 or more"},
        UsageCase{{"read", "--cards", "many"}, R"(--cards: "many" is not a whole number)"},
        UsageCase{{"read", "--lang-code", "12345"},
                  "12345 is not a code page this system converts"},
        UsageCase{{"check", "--lang-code", "70000"}, "70000 is out of range: 1 to 65535"},
        UsageCase{{"read", "--translate", "xx", "--root", "/tmp"},
                  "there is no catalogue /tmp/config/lang/xx.ini"},
        UsageCase{{"read", "--root", "/nonexistent"},
                  R"("/nonexistent" does not exist (it should be a folder that holds config/))"},
        UsageCase{{"check", "--root", "/dev/null"}, R"("/dev/null" is not a folder)"},
        UsageCase{{"read", "--translate", "../en"}, "is not a language name"},
        UsageCase{{"--json", "read"}, "goes with --version only"},
        UsageCase{{"read", "--every-read"}, "--json"},
        UsageCase{{}, "a command (read, serve, check, sim, demo or ports) is required"}));

TEST(ComidOptions, AKnownLanguageAndCodePageAreTaken) {
    TempFolder folder;
    folder.write("config/lang/de.ini", "[.\\hardware_COMID.cpp]\n");
    folder.write("config/static.ini", "[comid]\ntype=udp\nport=127.0.0.1:9750\n");
    ComidProcess check(
        {"check", "--root", folder.path(), "--translate", "de", "--lang-code", "936"});
    EXPECT_EQ(check.finish(), 0) << check.errors();
}

// The command's words as `comid [COMMAND] --help` lists them: its commands, or its options.
struct HelpTree {
    std::vector<std::string> commands;
    std::map<std::string, std::vector<std::string>> options;  // by command; "" the program's
    // The values an option takes when its help lists them ("--format TEXT:{line,stx}"), by
    // command and option.
    std::map<std::string, std::map<std::string, std::set<std::string>>> values;
};

std::map<std::string, std::set<std::string>> helpValues(const std::vector<std::string>& lines) {
    std::map<std::string, std::set<std::string>> values;
    const std::regex option(R"(^  (--[a-z-]+) [A-Z]+:\{([^}]*)\})");
    for (const std::string& line : lines) {
        std::smatch match;
        if (std::regex_search(line, match, option)) {
            std::stringstream words(match[2].str());
            for (std::string value; std::getline(words, value, ',');) {
                values[match[1].str()].insert(value);
            }
        }
    }
    return values;
}

std::vector<std::string> helpOptions(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    const std::regex option(R"(^  (-[^ ]+))");
    for (const std::string& line : lines) {
        std::smatch match;
        if (!std::regex_search(line, match, option)) {
            continue;
        }
        std::stringstream words(match[1].str());
        for (std::string name; std::getline(words, name, ',');) {
            if (name != "-h" && name != "--help") {
                names.push_back(name);
            }
        }
    }
    return names;
}

HelpTree helpTree() {
    HelpTree tree;
    ComidProcess top({"--help"});
    EXPECT_EQ(top.finish(), 0);
    bool inCommands = false;
    for (const std::string& line : top.lines()) {
        if (line == "Subcommands:") {
            inCommands = true;
        } else if (inCommands && line.compare(0, 2, "  ") == 0 && line[2] != ' ') {
            tree.commands.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    tree.options[""] = helpOptions(top.lines());
    for (const std::string& command : tree.commands) {
        ComidProcess help({command, "--help"});
        EXPECT_EQ(help.finish(), 0);
        tree.options[command] = helpOptions(help.lines());
        tree.values[command] = helpValues(help.lines());
    }
    return tree;
}

TEST(ComidHelp, EachCommandListsTheCommonOptions) {
    const HelpTree tree = helpTree();
    EXPECT_EQ(tree.commands, (std::vector<std::string>{"read", "serve", "check", "detect", "sim",
                                                       "demo", "ports"}));
    for (const auto& entry : tree.options) {
        for (const char* common :
             {"--root", "--plugin", "--device-key", "--lang-code", "--translate"}) {
            EXPECT_NE(std::find(entry.second.begin(), entry.second.end(), common),
                      entry.second.end())
                << common << " in the help of \"" << entry.first << "\"";
        }
    }
}

// Whether `text` holds `name` as a whole word: "--every" is not in "--every-read".
bool holdsWord(const std::string& text, const std::string& name) {
    const auto part = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    };
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const bool startsWord = at == 0 || !part(text[at - 1]);
        const bool endsWord = at + name.size() == text.size() || !part(text[at + name.size()]);
        if (startsWord && endsWord) {
            return true;
        }
    }
    return false;
}

TEST(ComidManual, NamesEveryCommandAndOption) {
    std::string manual = fileText(COMID_SHARE_DIR "/man/man1/comid.1");
    ASSERT_FALSE(manual.empty());
    manual = std::regex_replace(manual, std::regex(R"(\\-)"), "-");  // roff's hyphens
    const HelpTree tree = helpTree();
    for (const std::string& command : tree.commands) {
        EXPECT_TRUE(holdsWord(manual, ".SS comid " + command)) << command;
    }
    for (const auto& entry : tree.options) {
        for (const std::string& option : entry.second) {
            EXPECT_TRUE(holdsWord(manual, option)) << option << " of \"" << entry.first << "\"";
        }
    }
}

// What the completion offers for the word `current` after `words`.
std::set<std::string> completions(const std::vector<std::string>& words,
                                  const std::string& current = "") {
    std::string list;
    for (const std::string& word : words) {
        list += " '" + word + "'";
    }
    const std::string script = "source \"$0\"; COMP_WORDS=(comid" + list + " '" + current +
                               "'); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _comid; "
                               "printf '%s\\n' \"${COMPREPLY[@]}\"";
    ComidProcess bash = ComidProcess::shell(R"(exec bash -c "$1" ")" COMID_SHARE_DIR
                                            R"(/bash-completion/completions/comid")",
                                            {script});
    EXPECT_EQ(bash.finish(), 0) << bash.errors();
    return std::set<std::string>(bash.lines().begin(), bash.lines().end());
}

TEST(ComidCompletion, OffersEveryCommandAndOption) {
    const HelpTree tree = helpTree();
    const std::set<std::string> commands = completions({});
    for (const std::string& command : tree.commands) {
        EXPECT_EQ(commands.count(command), 1U) << command;
    }
    for (const auto& entry : tree.options) {
        std::vector<std::string> words;
        if (!entry.first.empty()) {
            words.push_back(entry.first);
        }
        words.emplace_back("--root");
        words.emplace_back("/tmp");
        const std::set<std::string> offered = completions(words, "-");
        for (const std::string& option : entry.second) {
            EXPECT_EQ(offered.count(option), 1U) << option << " of \"" << entry.first << "\"";
        }
    }
}

TEST(ComidCompletion, OffersTheValuesAnOptionTakes) {
    const HelpTree tree = helpTree();
    ASSERT_FALSE(tree.values.at("sim").empty()) << "comid sim --help lists no values";
    for (const auto& command : tree.values) {
        for (const auto& option : command.second) {
            EXPECT_EQ(completions({command.first, option.first}), option.second)
                << command.first << " " << option.first;
        }
    }
    TempFolder folder;
    folder.write("config/lang/de.ini", "");
    folder.write("config/lang/fr.ini", "");
    EXPECT_EQ(completions({"--root", folder.path(), "read", "--translate"}),
              (std::set<std::string>{"de", "fr"}));
}

}  // namespace

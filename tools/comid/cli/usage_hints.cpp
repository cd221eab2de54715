#include "usage_hints.h"

#include "suggest.h"

namespace comid {

namespace {

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(command->get_name());
    }
    return names;
}

std::vector<std::string> optionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    return names;
}

std::string allOf(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

std::string usageHint(const CLI::App& app, const std::vector<std::string>& args) {
    const CLI::App* current = &app;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") {
            break;
        }
        if (word.size() > 1 && word[0] == '-') {
            const std::string name = word.substr(0, word.find('='));
            const CLI::Option* option = current->get_option_no_throw(name);
            if (option == nullptr && current != &app) {
                option = app.get_option_no_throw(name);  // the program's own, after the command
            }
            if (option == nullptr) {
                std::string hint = "\"" + name + "\" is not an option";
                if (current != &app) {
                    hint += " of \"" + current->get_name() + "\"";
                }
                const std::vector<std::string> nearest =
                    textutil::nearestNames(name, optionNames(*current));
                if (!nearest.empty()) {
                    hint += "; did you mean " + textutil::quotedAlternatives(nearest) + "?";
                }
                return hint;
            }
            if (name.size() == word.size() && option->get_items_expected_min() > 0) {
                ++i;  // its value
            }
            continue;
        }
        const std::vector<std::string> commands = commandNames(*current);
        bool isCommand = false;
        for (const CLI::App* command :
             current->get_subcommands([](const CLI::App*) { return true; })) {
            if (command->check_name(word)) {
                current = command;
                isCommand = true;
                break;
            }
        }
        if (isCommand || current != &app) {
            continue;  // a command's own words are values the command checks itself
        }
        const std::vector<std::string> nearest = textutil::nearestNames(word, commands);
        return "\"" + word + "\" is not a command; " +
               (nearest.empty() ? "the commands are " + allOf(commands)
                                : "did you mean " + textutil::quotedAlternatives(nearest) + "?");
    }
    return std::string();
}

}  // namespace comid

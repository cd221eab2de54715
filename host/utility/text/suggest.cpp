#include "suggest.h"

#include <algorithm>

#include "textutil.h"

namespace textutil {

std::size_t editDistance(const std::string& a, const std::string& b) {
    // Optimal string alignment: a swap of two neighbours ("jsno" for "json") is one edit.
    const std::size_t rows = a.size() + 1;
    const std::size_t columns = b.size() + 1;
    std::vector<std::size_t> d(rows * columns);
    const auto at = [columns](std::size_t i, std::size_t j) { return i * columns + j; };
    for (std::size_t i = 0; i < rows; ++i) {
        d[at(i, 0)] = i;
    }
    for (std::size_t j = 0; j < columns; ++j) {
        d[at(0, j)] = j;
    }
    for (std::size_t i = 1; i < rows; ++i) {
        for (std::size_t j = 1; j < columns; ++j) {
            const bool same = lowerAscii(a[i - 1]) == lowerAscii(b[j - 1]);
            std::size_t best = std::min(
                {d[at(i - 1, j)] + 1, d[at(i, j - 1)] + 1, d[at(i - 1, j - 1)] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && lowerAscii(a[i - 1]) == lowerAscii(b[j - 2]) &&
                lowerAscii(a[i - 2]) == lowerAscii(b[j - 1])) {
                best = std::min(best, d[at(i - 2, j - 2)] + 1);
            }
            d[at(i, j)] = best;
        }
    }
    return d[at(rows - 1, columns - 1)];
}

std::vector<std::string> nearestNames(const std::string& word,
                                      const std::vector<std::string>& candidates,
                                      std::size_t maxEdits) {
    // Leading dashes are no letters to count: "--rd" is two edits from "--id", not one in four.
    const auto stem = [](const std::string& name) {
        return name.substr(std::min(name.find_first_not_of('-'), name.size()));
    };
    const std::string wordStem = stem(word);
    const std::size_t allowed = maxEdits != 0 ? maxEdits : wordStem.size() <= 3 ? 1 : 2;
    std::vector<std::pair<std::size_t, std::string>> nearest;
    for (const std::string& candidate : candidates) {
        if (candidate == word) {
            continue;
        }
        const std::string candidateStem = stem(candidate);
        const std::size_t distance = editDistance(wordStem, candidateStem);
        const bool prefix = wordStem.size() >= 3 && candidateStem.size() > wordStem.size() &&
                            equalsIgnoreCase(candidateStem.substr(0, wordStem.size()), wordStem);
        if ((distance <= allowed && distance < candidateStem.size()) || prefix) {
            nearest.emplace_back(prefix ? 0 : distance, candidate);
        }
    }
    std::stable_sort(nearest.begin(), nearest.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (const auto& entry : nearest) {
        if (std::find(names.begin(), names.end(), entry.second) == names.end()) {
            names.push_back(entry.second);
        }
    }
    return names;
}

std::string quotedAlternatives(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += i + 1 == names.size() ? " or " : ", ";
        }
        text += "\"" + names[i] + "\"";
    }
    return text;
}

}  // namespace textutil

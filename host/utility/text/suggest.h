// "Did you mean": the names nearest to a mistyped one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "export.h"

namespace textutil {

// Edits (insertions, deletions, substitutions, swaps of neighbours) that turn `a` into `b`,
// comparing letters without regard to case.
UTILITY_API std::size_t editDistance(const std::string& a, const std::string& b);

// The candidates nearest to `word`, best first: those at most `maxEdits` edits away (0: one
// for words of up to three letters, two for longer ones), and those `word` starts when it is
// at least three characters long. Leading dashes do not count. Empty when none is near.
UTILITY_API std::vector<std::string> nearestNames(const std::string& word,
                                                  const std::vector<std::string>& candidates,
                                                  std::size_t maxEdits = 0);

// `"a"`, `"a" or "b"`, `"a", "b" or "c"`.
UTILITY_API std::string quotedAlternatives(const std::vector<std::string>& names);

}  // namespace textutil

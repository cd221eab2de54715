// Records, in order, the profile lookups and the number pieces that code in this process
// makes (the module's as well), among notes of the test's own, and answers each as the real
// function does, unless told to fail one. Linked into a test program (POSIX: it needs
// ENABLE_EXPORTS), it stands in for kelGetPrivateProfileString, kelGetPrivateProfileInt, getIntMap
// and TZString::GetInt.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Clears the record and starts recording; the calls before are not kept.
void startCallRecord();
// The calls since the start, each as a line:
//   text FILE [SECTION] KEY "DEFAULT" SIZE     kelGetPrivateProfileString
//   int FILE [SECTION] KEY DEFAULT             kelGetPrivateProfileInt
//   pairs FILE [SECTION] KEY                   getIntMap
//   GetInt "PIECE"                             TZString::GetInt (not within a lookup)
// with the notes in between.
std::vector<std::string> recordedCalls();
// Adds a line of the test's own (an open, a message) where it falls among the calls.
void noteCall(const std::string& line);
// The next lookup of `key` fails as a lookup that runs out of memory does: it throws
// std::bad_alloc instead of answering.
void failNextLookupOf(const std::string& key);

}  // namespace testing_support

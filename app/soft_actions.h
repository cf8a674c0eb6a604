// Software key actions other processes ask the main window to perform
// (launch, website, typed text, profile switch), looked up by the action id a
// key assignment stores.
#pragma once

#include <vector>

#include "tavri/types.h"

// Action types of t_key_otherdata.
constexpr int kActionLaunch = 8;
constexpr int kActionWebsite = 9;
constexpr int kActionTypeText = 10;
constexpr int kActionSwitchProfile = 11;

class SoftActionHost {
public:
    virtual ~SoftActionHost() = default;
    // The desktop's handler for a program, file or address.
    virtual bool ShellOpen(const CString& target) = 0;
    virtual bool SetClipboard(const CString& text) = 0;
    virtual void ClearClipboard() = 0;
    // Ctrl+V through the virtual keyboard: Ctrl down, V down, 100 ms, V up,
    // Ctrl up.
    virtual void PressPaste() = 0;
    virtual void SwitchProfile(int profile) = 0;
};

// A website text with "www." in front unless it is empty or already has it
// somewhere.
CString WebsiteAddress(const CString& text);

// Performs one stored action; false for an unknown type (nothing done).
bool PerformSoftwareAction(int type, const CString& description, const CString& parameter, SoftActionHost& host);

// After a language change, default names made in another language take the
// new language's word: `words` are the default words looked for, `word` the
// new one. Returns the new name, or the name unchanged when it does not
// begin with one of the words.
CString RenameDefaultName(const CString& name, const std::vector<CString>& words, const CString& word);
// The profile words to look for when switching to `languageId` (empty for
// languages without default names of their own).
std::vector<CString> ProfileWordsReplacedBy(int languageId);
std::vector<CString> MacroWordsReplacedBy(int languageId);

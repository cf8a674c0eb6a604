// Per-application profiles: the focused window, handed from a focus source's
// thread to the UI thread, where the profile rules follow it.
//
// Focus can change faster than a profile is applied (alt-tab across five
// windows). The mailbox keeps only the latest window and asks for one wake
// of the UI thread while a window waits, so the UI thread applies at most
// one profile at a time and always ends on the window focused last.
#pragma once

#include <mutex>
#include <vector>

#include "tavri/types.h"

class ProfileRules;

class FocusMailbox {
public:
    // Any thread. True when the caller must wake the UI thread (no window
    // was waiting yet); false when a wake is already on its way.
    bool Put(std::vector<CString> names);
    // UI thread: the window put last since the previous Take; false when none.
    bool Take(std::vector<CString>& names);
    // Windows put, and wakes asked for, since the start (for tests and the bench).
    long Puts() const;
    long Wakes() const;

private:
    mutable std::mutex lock_;
    std::vector<CString> latest_;
    bool waiting_ = false;
    long puts_ = 0;
    long wakes_ = 0;
};

// The UI thread's side: takes what waits and lets the rules follow it.
// Returns true when the current profile changed.
bool DeliverFocus(FocusMailbox& mailbox, ProfileRules& rules);

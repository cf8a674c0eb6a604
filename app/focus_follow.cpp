/*
 * Put overwrites one guarded slot and asks for a wake only when nothing waited; Take empties the
 * slot and clears the flag; DeliverFocus passes whatever Take yields to the rules.
 */
#include "app/focus_follow.h"

#include <utility>

#include "app/profile_rules.h"

bool FocusMailbox::Put(std::vector<CString> names) {
    std::lock_guard<std::mutex> guard(lock_);
    latest_ = std::move(names);
    ++puts_;
    // Three puts before one Take give Puts 3 and Wakes 1, and that Take returns only the third
    // list.
    if (waiting_) return false;
    waiting_ = true;
    ++wakes_;
    return true;
}

bool FocusMailbox::Take(std::vector<CString>& names) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!waiting_) return false;
    waiting_ = false;
    names = std::move(latest_);
    latest_.clear();
    return true;
}

long FocusMailbox::Puts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return puts_;
}

long FocusMailbox::Wakes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return wakes_;
}

bool DeliverFocus(FocusMailbox& mailbox, ProfileRules& rules) {
    std::vector<CString> names;
    if (!mailbox.Take(names)) return false;
    return rules.FollowFocus(names);
}

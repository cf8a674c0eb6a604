/*
 * Keeps the focus reports a desktop script delivers, and picks a focus source from the session's
 * environment variables. ReportedFocusSource stores the callback given to Start. It keeps every
 * non-empty name it has seen, sorted, and calls the callback only when a report differs from the
 * previous one. ChooseFocusSource tries sway first. On Wayland it next tries KDE or GNOME, which
 * need reports; otherwise it uses X11. Any other case returns only a reason.
 */
#include "platform/focus_source.h"

#include <algorithm>
#include <strings.h>

#include <cstring>

namespace platform {

// ---- reported by a desktop script ----------------------------------------------------
bool ReportedFocusSource::Start(FocusCallback onFocus, std::string&) {
    std::lock_guard<std::mutex> guard(lock_);
    onFocus_ = std::move(onFocus);
    return true;
}

void ReportedFocusSource::Stop() {
    std::lock_guard<std::mutex> guard(lock_);
    // After Stop, reports still update the seen names and the last report, but call nothing.
    onFocus_ = nullptr;
}

std::vector<std::string> ReportedFocusSource::OpenApplications() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_;
}

void ReportedFocusSource::Report(const FocusNames& names) {
    FocusCallback call;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set even for a repeated report, so Heard tells whether any report arrived at all.
        heard_ = true;
        // The list stays sorted and without duplicates: binary_search skips known names and
        // upper_bound finds the slot. For example, "b" goes into {"a","c"} between them.
        for (const std::string& n : names)
            if (!n.empty() && !std::binary_search(seen_.begin(), seen_.end(), n))
                seen_.insert(std::upper_bound(seen_.begin(), seen_.end(), n), n);
        if (names == last_) return;
        last_ = names;
        // Copied under the lock so the call below uses the callback current at this report.
        call = onFocus_;
    }
    // Outside the lock: the callback may take its own.
    if (call) call(names);
}

bool ReportedFocusSource::Heard() const {
    std::lock_guard<std::mutex> guard(lock_);
    return heard_;
}

// ---- the choice ------------------------------------------------------------------------
namespace {

bool Contains(const char* value, const char* word) {
    if (!value) return false;
    // XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
    std::string list = value;
    std::size_t start = 0;
    // Using <= also checks the item after a trailing colon. For "ubuntu:GNOME", "ubuntu" is tried,
    // start becomes 7, and "GNOME" matches regardless of case.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (strcasecmp(list.substr(start, end - start).c_str(), word) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

FocusChoice ChooseFocusSource(const std::function<const char*(const char*)>& getenv, const std::string& kwinScript) {
    FocusChoice choice;
    const char* wayland = getenv("WAYLAND_DISPLAY");
    const char* session = getenv("XDG_SESSION_TYPE");
    const char* desktop = getenv("XDG_CURRENT_DESKTOP");
    const char* display = getenv("DISPLAY");
    const char* sway = getenv("SWAYSOCK");
    // Wayland is assumed when WAYLAND_DISPLAY is non-empty or XDG_SESSION_TYPE is exactly
    // "wayland".
    const bool onWayland = (wayland && *wayland) || (session && std::strcmp(session, "wayland") == 0);
    if (onWayland && sway && *sway) {
        choice.source = MakeSwayFocusSource(sway);
        return choice;
    }
    if (onWayland) {
        // An X11 source would see only the programs under XWayland: a
        // native window taking the focus would go unnoticed.
        if (Contains(desktop, "KDE")) {
            // With no script path the source only waits for reports. choice.reported aliases the
            // object owned by choice.source, so it is taken before the move.
            std::unique_ptr<ReportedFocusSource> s = kwinScript.empty()
                                                         ? std::make_unique<ReportedFocusSource>("KWin script")
                                                         : MakeKWinFocusSource(kwinScript);
            choice.reported = s.get();
            choice.source = std::move(s);
            return choice;
        }
        if (Contains(desktop, "GNOME")) {
            auto s = std::make_unique<ReportedFocusSource>("GNOME Shell extension");
            choice.reported = s.get();
            choice.source = std::move(s);
            // Only the user can turn an extension on; until it reports, say how.
            choice.why = std::string("waiting for the extension; turn it on with: gnome-extensions enable ") +
                         kGnomeExtensionUuid;
            return choice;
        }
        choice.why = "this Wayland desktop (" + std::string(desktop && *desktop ? desktop : "unknown") +
                     ") tells no program which window has the focus";
        return choice;
    }
    if (display && *display) {
        choice.source = MakeX11FocusSource(display);
        return choice;
    }
    choice.why = "no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return choice;
}

}  // namespace platform

// The screen light's source, chosen when the effect starts: on a Wayland
// session the desktop portal's screen cast (its restore token kept in the
// settings, so the user is asked once), elsewhere the X server's root window.
// A portal that is missing or refused is not asked again until the user
// picks the screen mode anew; the lighting page is told why, once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/screen_source.h"

// Why the screen light has no screen (the wParam of UM_SCREEN_UNAVAILABLE).
enum ScreenUnavailableReason : unsigned {
    kScreenNoSamples = 0,  // no X server (or the source gives nothing)
    kScreenNoPortal = 1,   // Wayland without the ScreenCast portal
    kScreenRefused = 2,    // the user refused the portal's request
};

class ScreenSourceChoice {
public:
    struct Hooks {
        // The stored restore token, and storing a new one (any thread).
        std::function<std::string()> loadToken;
        std::function<void(const std::string&)> storeToken;
        // Called on the screen light's thread when the portal gives no screen.
        std::function<void(ScreenUnavailableReason)> unavailable;
        // Null: the real sources.
        std::function<bool()> waylandSession;
        std::function<std::unique_ptr<platform::ScreenSource>(const platform::PortalScreenOptions&,
                                                              platform::PortalScreenResult*)>
            portal;
        std::function<std::unique_ptr<platform::ScreenSource>()> x11;
    };

    explicit ScreenSourceChoice(Hooks hooks) : hooks_(std::move(hooks)) {}

    // The screen light's factory (its thread).
    std::unique_ptr<platform::ScreenSource> Make();
    // The user chose the screen mode again: a refused or missing portal is
    // asked again.
    void Retry() { gaveUp_.store(false); }
    bool GaveUp() const { return gaveUp_.load(); }

private:
    Hooks hooks_;
    std::atomic<bool> gaveUp_{false};
};

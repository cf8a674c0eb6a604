/*
 * Builds the screen light's source on each call to Make: outside a Wayland session the X server
 * source, otherwise the portal source, opened with the stored restore token and sized to the
 * effect's sample grid. Each real source can be replaced through a hook. The gaveUp_ flag, shared
 * with Retry and GaveUp across threads, stops repeated portal requests.
 */
#include "app/screen_source_choice.h"

#include "effects/screen_grid.h"

std::unique_ptr<platform::ScreenSource> ScreenSourceChoice::Make() {
    const bool wayland = hooks_.waylandSession ? hooks_.waylandSession() : platform::WaylandSession();
    if (!wayland) {
        return hooks_.x11 ? hooks_.x11()
                          : platform::MakeX11ScreenSource({}, effects::kSampleWidth, effects::kSampleHeight);
    }
    // Once a missing or refused portal was met, Make returns null without asking again until Retry
    // clears the flag.
    if (gaveUp_.load()) return nullptr;
    platform::PortalScreenOptions options;
    if (hooks_.loadToken) options.restoreToken = hooks_.loadToken();
    options.sampleWidth = effects::kSampleWidth;
    options.sampleHeight = effects::kSampleHeight;
    platform::PortalScreenResult result;
    std::unique_ptr<platform::ScreenSource> source =
        hooks_.portal ? hooks_.portal(options, &result) : platform::MakePortalScreenSource(options, &result);
    // Each grant comes with a new token; the old one is spent.
    if (source && !result.restoreToken.empty() && hooks_.storeToken) hooks_.storeToken(result.restoreToken);
    // exchange(true) lets only the first such failure report its reason. Other problems leave the
    // flag clear, so the next Make asks the portal again.
    if (!source && (result.problem == platform::PortalProblem::NoPortal ||
                    result.problem == platform::PortalProblem::Refused)) {
        // Asking again each second would show the user the question again.
        if (!gaveUp_.exchange(true) && hooks_.unavailable)
            hooks_.unavailable(result.problem == platform::PortalProblem::Refused ? kScreenRefused : kScreenNoPortal);
    }
    return source;
}

// Screen capture for the screen light. Where it can, the display server
// point-samples the whole screen down to the small size the caller asks for,
// so a sample costs the server that many pixels and one small copy; otherwise
// the image is the whole screen at full size. Either way it is handed out as
// a view of the source's own memory.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A captured screen: 32-bit pixels, `stride` bytes per row, top row first.
// Each channel is 8 bits wide and found by its mask in the pixel value read in
// the image's byte order. The screen itself is screenWidth x screenHeight
// (0: the image's own size). An image of another size holds point samples:
// pixel (x, y) is the screen's pixel (SamplePixel(x, width, screenWidth),
// SamplePixel(y, height, screenHeight)).
struct ScreenImage {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    std::uint32_t redMask = 0x00FF0000;
    std::uint32_t greenMask = 0x0000FF00;
    std::uint32_t blueMask = 0x000000FF;
    bool msbFirst = false;  // pixel bytes stored most significant first
    // The source knows nothing was drawn on the screen since the capture it
    // handed out last, which `data` still holds.
    bool unchanged = false;
};

// The distance between samples when `samples` points are spread over `size`
// pixels, in 65536ths of a pixel: the X server's 16.16 fixed-point scale.
inline std::int64_t SampleStep(int samples, int size) { return std::llround(65536.0 * size / samples); }

// The pixel (column or row) that sample i of `samples` across `size` pixels
// takes: the one under the sample's centre, (i + 0.5) * size / samples, worked
// out in the server's fixed point so that the server's samples and those
// taken here from a full-size image are the same pixels. Where size / samples
// is not a multiple of 1/65536 this may differ by one from the exact value.
inline int SamplePixel(int i, int samples, int size) {
    const std::int64_t step = SampleStep(samples, size);
    return static_cast<int>(std::min<std::int64_t>(size - 1, ((step + 1) / 2 + i * step) >> 16));
}

class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // Captures the whole screen, at its current size or sampled down to the
    // source's sample size. The view stays valid until the next call or until
    // the source goes. False when this sample could not be taken; a later call
    // may succeed. A source that knows the screen is as it was may hand out
    // its last capture again, marked unchanged.
    virtual bool Capture(ScreenImage* image) = 0;
};

// The X11 root window through MIT-SHM (also XWayland, where the compositor
// allows it). With the DAMAGE extension a still screen is not copied again
// (for a quarter of a second at most). With a sample size, the server samples the root window (with
// the windows on it) to that size through XRender, nearest pixel, before the
// copy; a server without XRender 0.6 gives full-size images instead. Without
// one, images are always full size. `display` empty means $DISPLAY. Null when
// there is no X server, no MIT-SHM, or the root window is not 32 bits per pixel.
std::unique_ptr<ScreenSource> MakeX11ScreenSource(const std::string& display = {}, int sampleWidth = 0,
                                                  int sampleHeight = 0);

// Why the portal gave no screen.
enum class PortalProblem {
    Ok,        // a screen was given
    NoPortal,  // no session bus, no portal service, or one without screen casts
    Refused,   // the user said no
    Failed,    // anything else: an error answer, no stream, PipeWire unreachable
};

struct PortalScreenOptions {
    // The token of the last grant (from the settings): the portal may then
    // give the same screen again without asking.
    std::string restoreToken;
    // A size the stream is asked for where the compositor can scale (0: any).
    int sampleWidth = 0;
    int sampleHeight = 0;
    // How long each answer may take: the user may be choosing a screen.
    int responseTimeoutMs = 120000;
};

struct PortalScreenResult {
    PortalProblem problem = PortalProblem::Ok;
    // The token of this grant, to be stored for the next start (empty when
    // the portal gave none).
    std::string restoreToken;
};

// The whole monitor through the desktop portal's ScreenCast interface, one
// session persisted until revoked, the frames over PipeWire. Blocks while the
// portal asks the user. Null when the portal cannot give it; *result says why.
// Images are the stream's own frames, marked unchanged while none arrives
// (the compositor sends frames only when the screen changes). A capture
// fails for good once PipeWire or the stream has gone.
std::unique_ptr<ScreenSource> MakePortalScreenSource(const PortalScreenOptions& options,
                                                     PortalScreenResult* result = nullptr);

// A Wayland session (XDG_SESSION_TYPE, else WAYLAND_DISPLAY): the screen is
// reached through the portal there; the X server, if any, is XWayland, whose
// root window holds no native windows.
bool WaylandSession();

}  // namespace platform

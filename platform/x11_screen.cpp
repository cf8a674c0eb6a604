// Screen capture through MIT-SHM: the server copies the root window into a
// shared segment, so no pixel crosses the socket. With a sample size and
// XRender, the server first composites the root window, scaled with the
// nearest filter, into a pixmap of that size, and only that pixmap is copied:
// half a megabyte per sample instead of the whole screen (8 MB at 1920 x
// 1080), of which only those points were ever read.
//
// With the DAMAGE extension the server also says whether anything was drawn
// on the screen since the last copy: a still screen is then not copied again
// (at most for kMaxReuseMs, in case some drawing escapes the report).
//
// Xlib's error handlers are process-wide; ours only answer for our own
// connections and hand every other display to the handlers they replaced. A
// lost connection marks the source broken instead of ending the process:
// Xlib's default I/O error handler exits before any per-display exit handler
// is asked, so both are replaced.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrender.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "platform/screen_source.h"

namespace platform {

namespace {

class X11ScreenSource;

std::mutex g_registryMutex;
std::unordered_map<Display*, X11ScreenSource*> g_registry;
XErrorHandler g_previousHandler = nullptr;
XIOErrorHandler g_previousIoHandler = nullptr;
std::once_flag g_handlerOnce;

int OnXError(Display* display, XErrorEvent* event);
int OnXIoError(Display* display);

// The longest a capture is handed out again because nothing was reported drawn.
constexpr std::chrono::milliseconds kMaxReuseMs{250};

class X11ScreenSource final : public ScreenSource {
public:
    ~X11ScreenSource() override {
        DestroyImage();
        DestroyScaling();
        if (damage_ && !broken_) XDamageDestroy(display_, damage_);
        // Still registered while closing: closing a lost connection raises the
        // I/O error again, and it must not reach the exiting default.
        XCloseDisplay(display_);
        std::lock_guard lock(g_registryMutex);
        const auto it = g_registry.find(display_);
        if (it != g_registry.end() && it->second == this) g_registry.erase(it);
    }

    static std::unique_ptr<X11ScreenSource> Open(const std::string& name, int sampleWidth, int sampleHeight) {
        Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
        if (!display) return nullptr;
        std::unique_ptr<X11ScreenSource> source(new X11ScreenSource(display, sampleWidth, sampleHeight));
        if (!source->Init()) return nullptr;
        return source;
    }

    bool Capture(ScreenImage* out) override {
        if (broken_) return false;
        // Size changes of the root window (resolution switches) arrive as
        // ConfigureNotify; the segment must match the root exactly.
        // With damage reports, one round trip first: whatever was drawn before
        // this call has then been reported.
        if (damage_) XSync(display_, False);
        while (!broken_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ConfigureNotify && event.xconfigure.window == root_ &&
                (event.xconfigure.width != width_ || event.xconfigure.height != height_)) {
                width_ = event.xconfigure.width;
                height_ = event.xconfigure.height;
                if (scaled_) SetScale();
                drawn_ = true;
            } else if (damage_ && event.type == damageEvent_ + XDamageNotify) {
                drawn_ = true;
            }
        }
        if (broken_ || width_ <= 0 || height_ <= 0) return false;
        if (!image_ || image_->width != ImageWidth() || image_->height != ImageHeight()) {
            DestroyImage();
            if (!CreateImage()) return false;
            drawn_ = true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (damage_ && !drawn_ && now - copiedAt_ < kMaxReuseMs) {
            // Nothing drawn since the last copy, which the segment still holds.
            Describe(out);
            out->unchanged = true;
            return true;
        }
        if (damage_) {
            // Reported from here on: drawing during the copy shows in the next one.
            XDamageSubtract(display_, damage_, None, None);
            drawn_ = false;
        }
        errorCode_ = 0;
        Drawable from = root_;
        if (scaled_) {
            XRenderComposite(display_, PictOpSrc, rootPicture_, 0, samplePicture_, 0, 0, 0, 0, 0, 0,
                             static_cast<unsigned>(sampleWidth_), static_cast<unsigned>(sampleHeight_));
            from = samplePixmap_;
        }
        // The reply comes after the composite is done (and after any error it raised).
        if (!XShmGetImage(display_, from, image_, 0, 0, AllPlanes) || errorCode_ != 0 || broken_) {
            drawn_ = true;
            return false;
        }
        copiedAt_ = now;
        Describe(out);
        return true;
    }

    void SetError(int code) { errorCode_ = code; }
    void SetBroken() { broken_ = true; }

private:
    void Describe(ScreenImage* out) const {
        out->unchanged = false;
        out->data = reinterpret_cast<const std::uint8_t*>(image_->data);
        out->width = image_->width;
        out->height = image_->height;
        out->stride = image_->bytes_per_line;
        out->screenWidth = width_;
        out->screenHeight = height_;
        // From the visual: a pixmap has none, and reading one clears the image's masks.
        out->redMask = static_cast<std::uint32_t>(visual_->red_mask);
        out->greenMask = static_cast<std::uint32_t>(visual_->green_mask);
        out->blueMask = static_cast<std::uint32_t>(visual_->blue_mask);
        out->msbFirst = image_->byte_order == MSBFirst;
    }

    X11ScreenSource(Display* display, int sampleWidth, int sampleHeight)
        : display_(display), sampleWidth_(sampleWidth), sampleHeight_(sampleHeight) {}

    static void OnConnectionLost(Display*, void* self) { static_cast<X11ScreenSource*>(self)->broken_ = true; }

    bool Init() {
        std::call_once(g_handlerOnce, [] {
            g_previousHandler = XSetErrorHandler(OnXError);
            g_previousIoHandler = XSetIOErrorHandler(OnXIoError);
        });
        {
            std::lock_guard lock(g_registryMutex);
            g_registry[display_] = this;
        }
        XSetIOErrorExitHandler(display_, OnConnectionLost, this);
        if (!XShmQueryExtension(display_)) return false;
        const int screen = DefaultScreen(display_);
        root_ = RootWindow(display_, screen);
        visual_ = DefaultVisual(display_, screen);
        depth_ = DefaultDepth(display_, screen);
        if (visual_->c_class != TrueColor) return false;
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
        XSelectInput(display_, root_, StructureNotifyMask);
        if (sampleWidth_ > 0 && sampleHeight_ > 0) scaled_ = CreateScaling();
        CreateDamage();
        return CreateImage();
    }

    // A report for the root window, the windows on it included, each time
    // something is drawn after the report was last cleared. Without the
    // extension every capture copies.
    void CreateDamage() {
        int error = 0;
        if (!XDamageQueryExtension(display_, &damageEvent_, &error)) return;
        errorCode_ = 0;
        damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
        XSync(display_, False);
        if (errorCode_ != 0 || broken_) damage_ = 0;
    }

    int ImageWidth() const { return scaled_ ? sampleWidth_ : width_; }
    int ImageHeight() const { return scaled_ ? sampleHeight_ : height_; }

    // The root window's picture (the windows on it included) scaled into a
    // pixmap of the sample size. False, with nothing left behind, where the
    // server cannot: the full-size capture is used then.
    bool CreateScaling() {
        int event = 0, error = 0, major = 0, minor = 0;
        // Picture transforms and filters came with XRender 0.6.
        if (!XRenderQueryExtension(display_, &event, &error) || !XRenderQueryVersion(display_, &major, &minor) ||
            (major == 0 && minor < 6))
            return false;
        XRenderPictFormat* format = XRenderFindVisualFormat(display_, visual_);
        if (!format) return false;
        errorCode_ = 0;
        samplePixmap_ = XCreatePixmap(display_, root_, static_cast<unsigned>(sampleWidth_),
                                      static_cast<unsigned>(sampleHeight_), static_cast<unsigned>(depth_));
        XRenderPictureAttributes attributes{};
        attributes.subwindow_mode = IncludeInferiors;
        rootPicture_ = XRenderCreatePicture(display_, root_, format, CPSubwindowMode, &attributes);
        samplePicture_ = XRenderCreatePicture(display_, samplePixmap_, format, 0, nullptr);
        XRenderSetPictureFilter(display_, rootPicture_, FilterNearest, nullptr, 0);
        SetScale();
        XSync(display_, False);
        if (errorCode_ != 0 || broken_) {
            DestroyScaling();
            return false;
        }
        return true;
    }

    // Destination pixel x takes the root pixel under its transformed centre,
    // (x + 0.5) * step, in 16.16 fixed point (SamplePixel). The server's
    // nearest filter rounds a centre lying exactly on a pixel edge down to the
    // pixel on the left; the 1/65536 nudge gives the pixel on the right, as
    // SamplePixel does.
    void SetScale() {
        XTransform t{};
        t.matrix[0][0] = static_cast<XFixed>(SampleStep(sampleWidth_, width_));
        t.matrix[0][2] = 1;
        t.matrix[1][1] = static_cast<XFixed>(SampleStep(sampleHeight_, height_));
        t.matrix[1][2] = 1;
        t.matrix[2][2] = XDoubleToFixed(1.0);
        XRenderSetPictureTransform(display_, rootPicture_, &t);
    }

    void DestroyScaling() {
        // On a lost connection the server has freed them already.
        if (!broken_) {
            if (rootPicture_) XRenderFreePicture(display_, rootPicture_);
            if (samplePicture_) XRenderFreePicture(display_, samplePicture_);
            if (samplePixmap_) XFreePixmap(display_, samplePixmap_);
        }
        rootPicture_ = samplePicture_ = 0;
        samplePixmap_ = 0;
        scaled_ = false;
    }

    bool CreateImage() {
        if (ImageWidth() <= 0 || ImageHeight() <= 0) return false;
        image_ = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &shm_,
                                 static_cast<unsigned>(ImageWidth()), static_cast<unsigned>(ImageHeight()));
        if (!image_) return false;
        if (image_->bits_per_pixel != 32) {
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        const std::size_t bytes =
            static_cast<std::size_t>(image_->bytes_per_line) * static_cast<std::size_t>(ImageHeight());
        shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_.shmid < 0) {
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(shm_.shmid, IPC_RMID, nullptr);
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        image_->data = shm_.shmaddr;
        shm_.readOnly = False;
        errorCode_ = 0;
        const bool attached = XShmAttach(display_, &shm_) && (XSync(display_, False), errorCode_ == 0) && !broken_;
        // Marked for removal now: the segment goes once both sides detach, even
        // if this process dies.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (!attached) {
            shmdt(shm_.shmaddr);
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        attached_ = true;
        return true;
    }

    void DestroyImage() {
        if (!image_) return;
        if (attached_ && !broken_) {
            XShmDetach(display_, &shm_);
            XSync(display_, False);
        }
        attached_ = false;
        shmdt(shm_.shmaddr);
        image_->data = nullptr;  // the segment is not Xlib's to free
        XDestroyImage(image_);
        image_ = nullptr;
    }

    Display* display_;
    const int sampleWidth_;
    const int sampleHeight_;
    bool scaled_ = false;
    Picture rootPicture_ = 0;
    Picture samplePicture_ = 0;
    Pixmap samplePixmap_ = 0;
    Window root_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    int width_ = 0;
    int height_ = 0;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    bool attached_ = false;
    int errorCode_ = 0;
    bool broken_ = false;
    Damage damage_ = 0;
    int damageEvent_ = 0;
    bool drawn_ = true;  // drawn on since the last copy (or not known)
    std::chrono::steady_clock::time_point copiedAt_;
};

int OnXError(Display* display, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_registryMutex);
        auto it = g_registry.find(display);
        if (it != g_registry.end()) {
            it->second->SetError(event->error_code);
            return 0;
        }
        previous = g_previousHandler;
    }
    return previous ? previous(display, event) : 0;
}

int OnXIoError(Display* display) {
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_registryMutex);
        auto it = g_registry.find(display);
        if (it != g_registry.end()) {
            // Returning hands over to the display's exit handler, which only
            // marks the source broken.
            it->second->SetBroken();
            return 0;
        }
        previous = g_previousIoHandler;
    }
    return previous ? previous(display) : 0;
}

}  // namespace

std::unique_ptr<ScreenSource> MakeX11ScreenSource(const std::string& display, int sampleWidth, int sampleHeight) {
    return X11ScreenSource::Open(display, sampleWidth, sampleHeight);
}

}  // namespace platform

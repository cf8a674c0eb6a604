/*
 * Receives video frames from one PipeWire node on a PipeWire thread loop and hands the newest one
 * to another thread. kl_frames_open starts the loop, connects over the given fd and asks for
 * packed 4-byte formats. On the loop thread, on_param_changed records the negotiated format and
 * on_process copies the newest buffer into frame. on_process then bumps seq under lock and wakes
 * waiters. kl_frames_take waits on that condition with a monotonic deadline and copies the frame
 * out, and core or stream failure sets a flag that also wakes it.
 */
#include "platform/pipewire_frames.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

struct kl_frames {
    struct pw_thread_loop* loop;
    struct pw_context* context;
    struct pw_core* core;
    struct spa_hook core_listener;
    struct pw_stream* stream;
    struct spa_hook stream_listener;
    struct spa_video_info_raw format; /* PipeWire thread only */
    /* Set once a supported format has been negotiated; on_process copies nothing before that. */
    int have_format;

    pthread_mutex_t lock; /* guards what follows */
    /* Uses CLOCK_MONOTONIC (set in kl_frames_open) to match the deadline kl_frames_take computes. */
    pthread_cond_t arrived;
    uint8_t* frame;
    /* Only grows, so frame_cap can exceed stride * height of the frame held. */
    size_t frame_cap;
    int width, height, stride, layout;
    /* Counts stored frames from 0; a caller passes the last value it saw, and intermediate frames
       are skipped, so it can jump by more than 1. */
    uint64_t seq;
    /* Once set it is never cleared, so every later kl_frames_take returns -1. */
    int failed;
};

static void mark_failed(struct kl_frames* f) {
    pthread_mutex_lock(&f->lock);
    f->failed = 1;
    /* Broadcasting wakes a waiter in kl_frames_take at once instead of at its timeout. */
    pthread_cond_broadcast(&f->arrived);
    pthread_mutex_unlock(&f->lock);
}

/* The alpha and padding variants share a layout because the fourth byte is not read. 0 means
   unsupported, and on_param_changed rejects a format on that basis. */
static int layout_of(enum spa_video_format format) {
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA: return KL_BGRX;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA: return KL_RGBX;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB: return KL_XRGB;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR: return KL_XBGR;
    default: return 0;
    }
}

static void on_core_error(void* data, uint32_t id, int seq, int res, const char* message) {
    (void)seq;
    (void)res;
    (void)message;
    /* The remote went away (EPIPE) or refused us. */
    if (id == PW_ID_CORE) mark_failed(data);
}

static const struct pw_core_events core_events = {
    PW_VERSION_CORE_EVENTS,
    .error = on_core_error,
};

static void on_state_changed(void* data, enum pw_stream_state old, enum pw_stream_state state, const char* error) {
    (void)old;
    (void)error;
    /* Falling back to unconnected counts as failure as well as the error state. */
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) mark_failed(data);
}

static void on_param_changed(void* data, uint32_t id, const struct spa_pod* param) {
    struct kl_frames* f = data;
    uint32_t media_type = 0, media_subtype = 0;
    if (param == NULL || id != SPA_PARAM_Format) return;
    if (spa_format_parse(param, &media_type, &media_subtype) < 0) return;
    if (media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) return;
    struct spa_video_info_raw info;
    memset(&info, 0, sizeof info);
    /* An unsupported layout leaves any earlier format and have_format untouched. */
    if (spa_format_video_raw_parse(param, &info) < 0 || layout_of(info.format) == 0) return;
    /* Written and read only on the loop thread, so no lock is taken. */
    f->format = info;
    f->have_format = 1;

    /* Buffers we can read directly: mapped memory, shared or our own. */
    uint8_t buffer[256];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const struct spa_pod* params[1];
    /* Asks for memory-pointer or memfd buffers, which are readable through d->data because
       kl_frames_open connects with PW_STREAM_FLAG_MAP_BUFFERS. */
    params[0] = spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd)));
    pw_stream_update_params(f->stream, params, 1);
}

static void on_process(void* data) {
    struct kl_frames* f = data;
    struct pw_buffer* b = NULL;
    struct pw_buffer* next;
    /* Only the newest frame matters: older ones go straight back. */
    while ((next = pw_stream_dequeue_buffer(f->stream)) != NULL) {
        if (b) pw_stream_queue_buffer(f->stream, b);
        b = next;
    }
    if (!b) return;
    struct spa_data* d = &b->buffer->datas[0];
    if (f->have_format && d->data && d->chunk && d->chunk->size > 0) {
        const int width = (int)f->format.size.width;
        int height = (int)f->format.size.height;
        /* A chunk stride of 0 or less is taken as tightly packed rows of width * 4 bytes. */
        int stride = d->chunk->stride > 0 ? d->chunk->stride : width * 4;
        const uint32_t offset = d->chunk->offset < d->maxsize ? d->chunk->offset : 0;
        /* available is the smaller of the chunk size and the bytes after offset, and an offset
           past maxsize counts as 0. */
        const uint32_t available = d->maxsize - offset < d->chunk->size ? d->maxsize - offset : d->chunk->size;
        /* Too few bytes trims the height to whole rows: stride 7680 with 3,840,000 bytes available
           keeps 500 rows. */
        if (stride >= width * 4 && (size_t)stride * (size_t)height > available) height = (int)(available / (uint32_t)stride);
        if (width > 0 && height > 0 && stride >= width * 4) {
            const size_t bytes = (size_t)stride * (size_t)height;
            pthread_mutex_lock(&f->lock);
            if (f->frame_cap < bytes) {
                uint8_t* grown = realloc(f->frame, bytes);
                /* If realloc fails, the old buffer stays and this frame is dropped without
                   advancing seq. */
                if (grown) {
                    f->frame = grown;
                    f->frame_cap = bytes;
                }
            }
            if (f->frame_cap >= bytes) {
                memcpy(f->frame, (const uint8_t*)d->data + offset, bytes);
                f->width = width;
                f->height = height;
                f->stride = stride;
                f->layout = layout_of(f->format.format);
                f->seq++;
                pthread_cond_broadcast(&f->arrived);
            }
            pthread_mutex_unlock(&f->lock);
        }
    }
    /* The kept buffer goes back to the stream whether it was copied or not. */
    pw_stream_queue_buffer(f->stream, b);
}

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state_changed,
    .param_changed = on_param_changed,
    .process = on_process,
};

static void init_pipewire(void) { pw_init(NULL, NULL); }

struct kl_frames* kl_frames_open(int fd, uint32_t node, int want_w, int want_h) {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    /* pw_init runs once per process however many streams are opened. */
    pthread_once(&once, init_pipewire);
    struct kl_frames* f = calloc(1, sizeof *f);
    if (!f) {
        /* The fd is closed here because it has not yet been handed to pw_context_connect_fd. */
        close(fd);
        return NULL;
    }
    pthread_mutex_init(&f->lock, NULL);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&f->arrived, &attr);
    pthread_condattr_destroy(&attr);

    f->loop = pw_thread_loop_new("kl-pipewire", NULL);
    if (!f->loop) {
        close(fd);
        /* calloc left the unset members null, which lets kl_frames_close take this partly built
           object. */
        kl_frames_close(f);
        return NULL;
    }
    f->context = pw_context_new(pw_thread_loop_get_loop(f->loop), NULL, 0);
    if (!f->context || pw_thread_loop_start(f->loop) < 0) {
        close(fd);
        kl_frames_close(f);
        return NULL;
    }
    /* Once the loop thread runs, core and stream calls are made under the loop lock. */
    pw_thread_loop_lock(f->loop);
    f->core = pw_context_connect_fd(f->context, fd, NULL, 0);
    if (!f->core) {
        pw_thread_loop_unlock(f->loop);
        kl_frames_close(f);
        return NULL;
    }
    pw_core_add_listener(f->core, &f->core_listener, &core_events, f);
    f->stream = pw_stream_new(f->core, "keyloom screen light",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", NULL));
    if (!f->stream) {
        pw_thread_loop_unlock(f->loop);
        kl_frames_close(f);
        return NULL;
    }
    pw_stream_add_listener(f->stream, &f->stream_listener, &stream_events, f);

    /* A small size where the node can scale: the keys need only a few
     * hundred points of the screen. Any size is taken. */
    struct spa_rectangle size_def = SPA_RECTANGLE((uint32_t)(want_w > 0 ? want_w : 480), (uint32_t)(want_h > 0 ? want_h : 270));
    struct spa_rectangle size_min = SPA_RECTANGLE(1, 1);
    struct spa_rectangle size_max = SPA_RECTANGLE(16384, 16384);
    struct spa_fraction rate_def = SPA_FRACTION(30, 1);
    struct spa_fraction rate_min = SPA_FRACTION(0, 1);
    struct spa_fraction rate_max = SPA_FRACTION(1000, 1);
    uint8_t buffer[1024];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const struct spa_pod* params[1];
    params[0] = spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_def, &size_min, &size_max),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate_def, &rate_min, &rate_max));
    /* AUTOCONNECT links the stream to node, and MAP_BUFFERS maps fd buffers so on_process can read
       d->data. */
    const int res = pw_stream_connect(f->stream, PW_DIRECTION_INPUT, node,
                                      PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS, params, 1);
    pw_thread_loop_unlock(f->loop);
    if (res < 0) {
        kl_frames_close(f);
        return NULL;
    }
    return f;
}

int kl_frames_take(struct kl_frames* f, uint64_t* seq, uint8_t** buf, size_t* cap, int* width, int* height,
                   int* stride, int* layout, int timeout_ms) {
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeout_ms / 1000;
    /* For example, 2500 ms adds 2 s and 500,000,000 ns, and a carry past one second moves to
       tv_sec. */
    until.tv_nsec += (long)(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    int result = 0;
    pthread_mutex_lock(&f->lock);
    /* The loop absorbs spurious wakeups, leaving only on failure, a new seq or timeout. */
    while (!f->failed && f->seq == *seq) {
        if (pthread_cond_timedwait(&f->arrived, &f->lock, &until) == ETIMEDOUT) break;
    }
    /* Failure is checked first, so a frame still waiting is not handed out once the stream has
       failed. */
    if (f->failed) {
        result = -1;
    } else if (f->seq != *seq) {
        const size_t bytes = (size_t)f->stride * (size_t)f->height;
        /* If growing the caller's buffer fails, 0 is returned with *seq unchanged, so the next
           call tries the same frame again. */
        if (*cap < bytes) {
            uint8_t* grown = realloc(*buf, bytes);
            if (grown) {
                *buf = grown;
                *cap = bytes;
            }
        }
        if (*cap >= bytes) {
            memcpy(*buf, f->frame, bytes);
            *width = f->width;
            *height = f->height;
            *stride = f->stride;
            *layout = f->layout;
            *seq = f->seq;
            result = 1;
        }
    }
    pthread_mutex_unlock(&f->lock);
    return result;
}

void kl_frames_close(struct kl_frames* f) {
    if (!f) return;
    /* The stream and core are torn down under the loop lock before the loop stops; the context and
       then the loop are destroyed after. */
    if (f->loop) {
        pw_thread_loop_lock(f->loop);
        if (f->stream) pw_stream_destroy(f->stream);
        if (f->core) pw_core_disconnect(f->core);
        pw_thread_loop_unlock(f->loop);
        pw_thread_loop_stop(f->loop);
    }
    if (f->context) pw_context_destroy(f->context);
    if (f->loop) pw_thread_loop_destroy(f->loop);
    pthread_cond_destroy(&f->arrived);
    pthread_mutex_destroy(&f->lock);
    free(f->frame);
    free(f);
}

/* The video frames of one PipeWire node, received on PipeWire's own thread;
 * the newest frame is kept and copied out on request. Written in C because
 * the SPA parameter builders are C macros. Used by the portal screen source. */
#ifndef KEYLOOM_PLATFORM_PIPEWIRE_FRAMES_H
#define KEYLOOM_PLATFORM_PIPEWIRE_FRAMES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct kl_frames;

/* Pixel layouts a frame can have: 4 bytes per pixel, in memory order. */
enum kl_frame_layout { KL_BGRX = 1, KL_RGBX = 2, KL_XRGB = 3, KL_XBGR = 4 };

/* Connects to the PipeWire remote behind `fd` (taken over: closed with the
 * stream) and to its node `node`, asking for frames of about want_w x want_h
 * pixels where the node can scale. Null when PipeWire cannot be used. */
struct kl_frames* kl_frames_open(int fd, uint32_t node, int want_w, int want_h);

/* Waits up to timeout_ms for a frame newer than *seq and copies it into
 * *buf (grown as needed; free() it). Returns 1 with a new frame (and *seq,
 * the size, stride and layout set), 0 when none came, -1 when the stream has
 * ended or failed. */
int kl_frames_take(struct kl_frames* f, uint64_t* seq, uint8_t** buf, size_t* cap, int* width, int* height,
                   int* stride, int* layout, int timeout_ms);

void kl_frames_close(struct kl_frames* f);

#ifdef __cplusplus
}
#endif

#endif

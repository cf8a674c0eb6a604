// The state the main window shares with the layers below it: the current
// profile, Fn layer and device type, and the worker's task queue. The main
// window owns one of each; the profile rules, the keyboard link, the command
// sets and the pages refer to them instead of keeping copies.
//
// Threads: the state is read by the worker, the filter listener and the audio
// capture thread while the UI thread changes it, hence the atomics. PushTask
// is safe from any thread.
#pragma once

#include <atomic>

// Worker task codes: one queued code is one step of the worker.
enum WorkerTask : int {
    TaskStartup = 1,            // first scan and connection refresh, then the visualizer
    TaskDeviceArrived = 2,      // scan and connection refresh
    TaskDeviceRemoved = 3,      // scan and connection refresh
    TaskSwitchDevice = 4,       // another keyboard chosen in the device strip
    TaskReloadProfile = 5,      // the current profile into the pages and the keyboard
    TaskUploadKeys = 6,         // key mapping of the current profile and layer
    TaskUploadLight = 7,        // lighting settings
    TaskUploadCustomLight = 8,  // per-key colours of custom lighting
    TaskFactoryReset = 10,      // keyboard back to its factory state, pages reloaded
    TaskCheckSoftware = 12,     // software update check
    TaskCheckFirmware = 13,     // firmware update check
    TaskDownloadSoftware = 14,  // download and start the software update
    TaskDownloadFirmware = 15,  // download the firmware update tool
    TaskRunFirmwareTool = 16,   // start the firmware tool and end the program
    TaskBusFence = 17,          // nothing: tells a bus caller that what it queued before has run
};

// Appends a task code to the worker's queue.
class ITaskQueue {
public:
    virtual ~ITaskQueue() = default;
    virtual void PushTask(int code) = 0;
};

struct WindowState {
    // The key page's profile and Fn layer: what uploads send and software
    // keys perform.
    std::atomic<int> currentProfile{0};
    std::atomic<int> currentFnLayer{0};
    // The device type addressed (selects the command set).
    std::atomic<int> deviceType{0};
};

// keyloom --screenshots DIR: each page and each dialog of the running main
// window, on the simulated keyboard, saved as PNG files; then the program ends.
// The tour runs on a thread of its own and does everything to the window on
// the UI thread, so dialogs that run modally are opened, pictured and closed
// from outside their loops, as a user would meet them.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class KeyboardDlg;

class ScreenshotTour {
public:
    ScreenshotTour(KeyboardDlg& dlg, std::string folder);
    ~ScreenshotTour();
    ScreenshotTour(const ScreenshotTour&) = delete;
    ScreenshotTour& operator=(const ScreenshotTour&) = delete;

    // Starts the tour; it ends the program when done: 0 when every picture
    // was saved, 1 otherwise (each failure named on standard error).
    void Start();

private:
    void Run();

    KeyboardDlg& m_dlg;
    std::string m_folder;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

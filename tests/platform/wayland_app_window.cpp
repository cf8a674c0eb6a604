// A native Wayland window whose app id is argv[1], for the focus tests under
// a headless sway. Runs until killed.
#include <QGuiApplication>
#include <QRasterWindow>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Qt gives the compositor this name as the toplevel's app id.
    QGuiApplication::setDesktopFileName(QString::fromUtf8(argv[1]));
    QGuiApplication app(argc, argv);
    QRasterWindow window;
    window.setTitle(QString::fromUtf8(argv[1]));
    window.resize(240, 160);
    window.show();
    return app.exec();
}

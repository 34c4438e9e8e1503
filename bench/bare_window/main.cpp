// The floor for the launch benchmark: a plain Qt window that says "Showing window" on standard
// error as it is shown, as Quiven does with debug logging on.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(520, 360);
    QTimer::singleShot(0, &window, [&window] {
        std::fputs("Showing window\n", stderr);
        std::fflush(stderr);
        window.show();
    });
    return app.exec();
}

// The second start-up yardstick: the program's window as its Designer forms build it (some forty
// widgets, the same captions and layouts) with none of the program's logic, started as the program
// starts (the same high-DPI attributes). Between the one-label program and the program itself, it
// tells the window's own cost from the program's.
#include <QApplication>
#include <QWidget>

#include "ui_mainwidget.h"

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QWidget window;
    Ui::MainWidget ui;
    ui.setupUi(&window);
    window.show();
    return QApplication::exec();
}

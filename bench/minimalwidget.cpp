// The yardstick for start-up: the least a Qt Widgets program does to show a window.
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("parvelin"));
    window.resize(640, 480);
    window.show();
    return QApplication::exec();
}

#include <QApplication>
#include <QFontDatabase>
#include <QMainWindow>

#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraApp/Shell/Workspace.hpp"
#include "VelmoraApp/Terminal/TerminalView.hpp"
#include "VelmoraCore/Forwarding/PortForwardRuleStore.hpp"

int main(int argc, char* argv[]) {
    using namespace velmora;
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmora");
    ThemeManager::shared().applyAppearance();

    // One local tab until the main window with its tab strip takes over.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(13);
    Workspace workspace(Workspace::Kind::local, QStringLiteral("本地终端"),
                        std::make_shared<PortForwardRuleStore>(PortForwardRuleStore::defaultFileURL()), font);
    QMainWindow window;
    window.setWindowTitle(workspace.name);
    window.setCentralWidget(workspace.pane());
    window.resize(1200, 760);
    workspace.collapseScroller();
    workspace.startLocalShell(std::nullopt);
    window.show();
    workspace.terminalView()->setFocus();
    const int status = QApplication::exec();
    // The window owns the pane; the workspace lets go of its shell first.
    window.takeCentralWidget();
    return status;
}

// Installs a downloaded update package: unpacks it with bsdtar into the updater's private
// folder, then has a fixed shell script swap the installed bundle once the program has quit.
// A bundle is a folder whose name ends in ".app" holding the program and its files.
#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace zelvik::app {

class UpdateInstallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A folder in the temporary directory that only this user can enter, with a random name; made
// once per process and again if it has gone. Empty when it cannot be made.
QString updateWorkDirectory();
// Removes this process's work folder and what it holds (an update that failed or was given up);
// the next updateWorkDirectory() makes a new one. Never call it once an install has handed the
// folder to the swap script or started a program from it.
void removeUpdateWorkDirectory();
// At start-up: removes the work folders earlier runs left behind (a program killed during an
// update, a swap that failed): this user's, untouched for `age`, and not holding `executable`
// (a development run started from an unpacked update). A swap still under way is never that old.
void removeStaleUpdateWorkDirectories(const QString& executable, std::chrono::seconds age = std::chrono::hours(6));

// What the installer needs of the running process; tests replace them.
struct UpdateInstallerHooks {
    std::function<QString()> executablePath;  // resolved, no links
    std::function<qint64()> processId;
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    std::function<void(int status)> quit;
};
UpdateInstallerHooks systemUpdateInstallerHooks();

class UpdateInstaller {
public:
    static constexpr const char* kBundleSuffix = ".app";

    explicit UpdateInstaller(UpdateInstallerHooks hooks = systemUpdateInstallerHooks());

    // The nearest folder above `executable` whose path ends in ".app"; empty when there is none.
    static QString runningBundle(const QString& executable);
    // The fixed text of the swap script.
    static QByteArray swapScript();

    // Why the unpacked tree under `root` may not be installed, or empty when it may: only
    // folders, plain files without set-id or sticky bits, and links that resolve inside `bundle`.
    static QString checkUnpackedTree(const QString& root, const QString& bundle);

    // Unpacks `archive` into `workDir`/extracted, finds the new bundle in it and checks the
    // unpacked tree (checkUnpackedTree; refused as "Update package refused: <why>"). Inside a
    // running bundle: writes `workDir`/swap.sh, starts it detached with bash and quits with 0.
    // Otherwise (a development run) starts the new bundle's program detached and returns.
    // Throws UpdateInstallError.
    QCoro::Task<> install(QString archive, QString workDir);

    // At start-up: when a swap of the running bundle was stopped half way (its leftovers lie
    // beside the bundle), has the swap script finish or undo it. Does nothing outside a bundle.
    void recoverInterruptedSwap();

private:
    UpdateInstallerHooks m_hooks;
};

void updaterLog(const std::string& line);

}  // namespace zelvik::app

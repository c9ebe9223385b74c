/*
 * Carries an update from a downloaded archive to a restarted program. The caller gets a private
 * work folder and passes it to install(), which unpacks there, checks the result and hands the new
 * bundle to a detached shell script before asking the program to quit. The script does the swap,
 * because the bundle is in use until then. At start-up two clean-ups cover runs that broke off:
 * one removes old work folders, the other restarts a half-done swap. Whatever touches the running
 * process goes through the hooks.
 */
#include "core/platform/update_installer.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <qcoro/qcoroprocess.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace zelvik::app {

void updaterLog(const std::string& line) { qInfo().noquote() << QString::fromStdString(line); }

namespace {

constexpr auto kWorkDirectoryPrefix = "revoduzozede-update-";

std::mutex workDirectoryLock;
QString workDirectoryMade;  // guarded by workDirectoryLock

}  // namespace

QString updateWorkDirectory() {
    std::lock_guard guard(workDirectoryLock);
    QString& made = workDirectoryMade;
    struct stat st {};
    const QByteArray current = QFile::encodeName(made);
    // lstat does not follow links, so a link now standing at the remembered path counts as gone
    // and a new folder is made.
    if (!made.isEmpty() && ::lstat(current.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return made;
    // mkdtemp makes the folder 0700 under a name nobody can guess.
    QByteArray pattern =
        QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + QLatin1String(kWorkDirectoryPrefix) + QStringLiteral("XXXXXX"));
    // mkdtemp writes the chosen name over the X's in the buffer, so the path is read back from
    // `pattern` afterwards.
    if (!::mkdtemp(pattern.data())) return {};
    made = QFile::decodeName(pattern);
    return made;
}

void removeUpdateWorkDirectory() {
    std::lock_guard guard(workDirectoryLock);
    if (workDirectoryMade.isEmpty()) return;
    QDir(workDirectoryMade).removeRecursively();
    // Forgetting the name makes the next updateWorkDirectory() create a folder instead of looking
    // for this one.
    workDirectoryMade.clear();
}

void removeStaleUpdateWorkDirectories(const QString& executable, std::chrono::seconds age) {
    // The newest time a folder may have and still go. With an age of six hours at 12:00 this is
    // 06:00: a folder touched at 05:59 is removed, one touched at 06:00 stays.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-age.count());
    const QDir temp(QDir::tempPath());
    const auto entries = temp.entryInfoList({QLatin1String(kWorkDirectoryPrefix) + QLatin1Char('*')},
                                            QDir::Dirs | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        // The temporary directory is shared, so folders of other users can carry the same prefix.
        if (entry.ownerId() != ::getuid()) continue;
        // The executable path comes with its links resolved, so the folder's must be too or the
        // two would not compare. The added slash keeps a folder from matching another whose name
        // merely starts the same way.
        if (!executable.isEmpty() && executable.startsWith(entry.canonicalFilePath() + QLatin1Char('/'))) continue;
        // Writing a file inside changes its own time, not the folder's: the newest of both counts.
        QDateTime touched = entry.lastModified();
        for (const QFileInfo& inside :
             QDir(path).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
            touched = std::max(touched, inside.lastModified());
        if (touched >= before) continue;
        updaterLog("[AppUpdater] removing the update folder an earlier run left: " + path.toStdString());
        QDir(path).removeRecursively();
    }
}

UpdateInstallerHooks systemUpdateInstallerHooks() {
    // The order follows the members of UpdateInstallerHooks. The path is resolved so that a
    // program started through a link is still found inside its real bundle.
    return {
        [] { return QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath(); },
        [] { return QCoreApplication::applicationPid(); },
        [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        },
        [](int status) { QCoreApplication::exit(status); },
    };
}

UpdateInstaller::UpdateInstaller(UpdateInstallerHooks hooks) : m_hooks(std::move(hooks)) {}

// Works on the text of the path alone and goes up one folder at a time. /opt/Z.app/bin/z gives
// /opt/Z.app/bin, then /opt/Z.app, which matches; /opt/z reaches the root and gives an empty
// string.
QString UpdateInstaller::runningBundle(const QString& executable) {
    QString dir = QFileInfo(executable).path();
    while (!dir.isEmpty() && dir != QLatin1String("/") && dir != QLatin1String(".")) {
        if (dir.endsWith(QLatin1String(kBundleSuffix))) return dir;
        const QString parent = QFileInfo(dir).path();
        if (parent == dir) break;
        dir = parent;
    }
    return {};
}

QByteArray UpdateInstaller::swapScript() {
    QFile file(QStringLiteral(":/core/platform/update_swap.sh"));
    if (!file.open(QIODevice::ReadOnly)) throw UpdateInstallError("The update script is missing from the program.");
    return file.readAll();
}

void UpdateInstaller::recoverInterruptedSwap() {
    const QString target = runningBundle(m_hooks.executablePath());
    if (target.isEmpty()) return;
    // The names the swap script copies and renames to; nothing to do (and no shell to start) at
    // an ordinary start.
    const bool leftovers = QFileInfo::exists(target + QStringLiteral(".partial")) ||
                           QFileInfo::exists(target + QStringLiteral(".new")) ||
                           QFileInfo::exists(target + QStringLiteral(".bak"));
    if (!leftovers) return;
    updaterLog("[AppUpdater] finishing an interrupted update of " + target.toStdString());
    // With -c, bash takes the first argument after the text as $0, so the script sees --recover as
    // $1 and the bundle as $2. No script file is needed here. A shell that does not start is only
    // logged, but a missing script text still throws.
    if (!m_hooks.startDetached(QStringLiteral("/bin/bash"),
                               {QStringLiteral("-c"), QString::fromUtf8(swapScript()), QStringLiteral("update_swap.sh"),
                                QStringLiteral("--recover"), target}))
        updaterLog("[AppUpdater] the update recovery could not be started");
}

QString UpdateInstaller::checkUnpackedTree(const QString& root, const QString& bundle) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Resolved once, because the link targets below are resolved as well and the two are compared
    // part by part.
    const fs::path bundlePath = fs::canonical(QFile::encodeName(bundle).toStdString(), ec);
    if (ec) return QStringLiteral("the bundle cannot be resolved");
    const fs::path rootPath(QFile::encodeName(root).toStdString());
    auto inside = [&bundlePath](const fs::path& p) {
        // Compares whole path components, not characters: /t/A.app/bin lies inside /t/A.app, but
        // /t/A.app2 does not. A path shorter than the bundle's stops early and counts as outside.
        auto [end, at] = std::mismatch(bundlePath.begin(), bundlePath.end(), p.begin(), p.end());
        return end == bundlePath.end();
    };
    auto name = [&rootPath](const fs::path& p) { return QFile::decodeName(p.lexically_relative(rootPath).c_str()); };
    fs::recursive_directory_iterator it(rootPath, ec), end;  // never descends through links
    if (ec) return QStringLiteral("the unpacked files cannot be read");
    for (; it != end; it.increment(ec)) {
        if (ec) return QStringLiteral("the unpacked files cannot be read");
        const fs::path& p = it->path();
        struct stat st {};
        // Looks at the entry itself; following a link here would judge its target and hide that it
        // is a link.
        if (::lstat(p.c_str(), &st) != 0) return name(p) + QStringLiteral(" cannot be read");
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
            if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) return name(p) + QStringLiteral(" has set-id or sticky bits");
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            const char* kind = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? " is a device node"
                               : S_ISFIFO(st.st_mode)                    ? " is a FIFO"
                               : S_ISSOCK(st.st_mode)                    ? " is a socket"
                                                                         : " is not a plain file";
            return name(p) + QLatin1String(kind);
        }
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) return name(p) + QStringLiteral(" is an unreadable link");
        // Resolved as it will be once installed: relative to its folder, through the links
        // before it; an absolute target would name a place outside the bundle.
        const fs::path resolved = target.is_absolute() ? target : fs::weakly_canonical(p.parent_path() / target, ec);
        // For a link in A.app/lib, ../bin/x resolves to A.app/bin/x and passes, while ../../x
        // leaves the bundle and is refused. The target need not exist: the missing rest of its
        // path is joined on as text.
        if (ec || target.is_absolute() || !inside(resolved))
            return name(p) + QStringLiteral(" links outside the bundle (") + QFile::decodeName(target.c_str()) +
                   QLatin1Char(')');
    }
    return {};
}

// The parameters are taken by value because the coroutine still uses them after it suspends, when
// the caller's strings may be gone.
QCoro::Task<> UpdateInstaller::install(QString archive, QString workDir) {
    // 1-2. A fresh extraction folder inside the private work folder.
    const QString extracted = workDir + QStringLiteral("/extracted");
    // mkdir fails on an existing folder, so what an earlier attempt left must go first. That
    // failure also ensures the archive is unpacked into a folder made here.
    QDir(extracted).removeRecursively();
    if (::mkdir(QFile::encodeName(extracted).constData(), 0700) != 0)
        throw UpdateInstallError("Failed to create the update extraction folder.");
    QProcess tar;
    // bsdtar refuses absolute paths, ".." members and writing through links by default. The
    // files become ours, with the umask's modes: no owner, set-id or sticky bits, ACLs, extended
    // attributes or file flags from the package (run as root it would restore them all).
    tar.start(QStringLiteral("bsdtar"),
              {QStringLiteral("-x"), QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions"),
               QStringLiteral("--no-acls"), QStringLiteral("--no-xattrs"), QStringLiteral("--no-fflags"),
               QStringLiteral("-f"), archive, QStringLiteral("-C"), extracted});
    // -1 sets no time limit. The wait suspends the coroutine, so the event loop keeps running
    // while a large archive unpacks.
    auto finishing = qCoro(tar).waitForFinished(-1);
    co_await finishing;
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        const QString error = tar.error() == QProcess::FailedToStart ? QStringLiteral("bsdtar could not be started")
                                                                      : QString::fromLocal8Bit(tar.readAllStandardError());
        throw UpdateInstallError("Failed to extract update package: " + error.trimmed().toStdString());
    }
    // 3. The first bundle directly inside, by name.
    QString newBundle;
    for (const QFileInfo& entry : QDir(extracted).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                                                 QDir::Name)) {
        // A plain file or a link with the suffix is passed over. With both A.app and B.app
        // present, A.app is taken.
        if (entry.fileName().endsWith(QLatin1String(kBundleSuffix)) && entry.isDir() && !entry.isSymLink()) {
            newBundle = entry.filePath();
            break;
        }
    }
    if (newBundle.isEmpty()) throw UpdateInstallError("Extracted archive does not contain a valid .app bundle.");
    // A signed package still must not reach outside its bundle once installed.
    if (const QString refused = checkUnpackedTree(extracted, newBundle); !refused.isEmpty()) {
        QDir(extracted).removeRecursively();
        throw UpdateInstallError("Update package refused: " + refused.toStdString());
    }

    // 4. The running bundle and the program's place inside it.
    const QString executable = m_hooks.executablePath();
    const QString target = runningBundle(executable);
    if (target.isEmpty()) {
        // 5. A development run: start the new program and keep running.
        const QString program = newBundle + QLatin1Char('/') + QFileInfo(executable).fileName();
        updaterLog("Not running inside a .app bundle (development mode). Starting extracted program: " +
                   program.toStdString());
        if (!QFileInfo(program).isExecutable())
            throw UpdateInstallError("Extracted bundle does not contain the program " +
                                     QFileInfo(executable).fileName().toStdString() + ".");
        if (!m_hooks.startDetached(program, {})) throw UpdateInstallError("Failed to start the extracted program.");
        co_return;
    }
    // The program must sit at the same place in the new bundle: for /opt/Z.app/bin/z that is
    // bin/z. Checking before the swap keeps the installed bundle untouched when the new one lacks
    // it.
    const QString inside = QDir(target).relativeFilePath(executable);
    if (!QFileInfo(newBundle + QLatin1Char('/') + inside).isExecutable())
        throw UpdateInstallError("Extracted bundle does not contain the program " + inside.toStdString() + ".");

    // 6-7. The fixed script, readable by this user only; its paths go as arguments.
    const QString scriptPath = workDir + QStringLiteral("/swap.sh");
    QFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate) || script.write(swapScript()) < 0 ||
        !script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw UpdateInstallError("Failed to write the update script.");
    // Closing writes out buffered text, so it must come before bash opens the file.
    script.close();
    // The script gets, as $1 to $5, the process id, the installed bundle, the new bundle, the work
    // folder and the program's path inside the bundle. The order must match what the script reads.
    const QStringList arguments{scriptPath, QString::number(m_hooks.processId()), target, newBundle, workDir, inside};
    if (!m_hooks.startDetached(QStringLiteral("/bin/bash"), arguments))
        throw UpdateInstallError("Failed to start the update script.");
    // Reached only once the script has started; with any earlier failure the exception leaves the
    // program running. The work folder stays, since the script and the new bundle are in it.
    m_hooks.quit(0);
}

}  // namespace zelvik::app

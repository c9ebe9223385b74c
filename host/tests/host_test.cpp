/*
 * Tests the single-instance socket, the main window's set-up, the desktop entry and the built
 * program itself. The socket tests point XDG_RUNTIME_DIR at temporary folders, so they never meet
 * the socket of a copy the user has running. The last test starts two real processes in a
 * temporary home and follows a link from the second to the first through the first one's log.
 */
#include "zelvik/host/main_window.hpp"
#include "zelvik/host/single_instance.hpp"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using zelvik::host::SingleInstance;

namespace {

QString uniqueIdentifier() { return "test.zelvik." + QUuid::createUuid().toString(QUuid::WithoutBraces); }

// A private runtime folder for the socket, as the login manager makes it.
class RuntimeDir {
public:
    // The old value is read while the members are initialised, before the body replaces it. had_
    // keeps a variable that was set but empty apart from one that was not set at all.
    RuntimeDir() : saved_(qgetenv("XDG_RUNTIME_DIR")), had_(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir_.path()));
    }
    ~RuntimeDir() {
        if (had_) qputenv("XDG_RUNTIME_DIR", saved_);
        else qunsetenv("XDG_RUNTIME_DIR");
    }
    QString path() const { return dir_.path(); }

private:
    // QTemporaryDir makes its folder for the owner alone, which is what the socket's folder has to
    // be. It is deleted after the destructor's body has put the variable back.
    QTemporaryDir dir_;
    QByteArray saved_;
    bool had_;
};

TEST(SingleInstanceTest, ASecondLaunchHandsItsArgumentsToTheRunningCopy) {
    RuntimeDir runtime;
    const QString id = uniqueIdentifier();
    SingleInstance first(id, {});
    ASSERT_TRUE(first.listen());
    QStringList received;
    QEventLoop loop;
    QObject::connect(&first, &SingleInstance::activationRequested, [&](const QStringList& args) {
        received = args;
        loop.quit();
    });
    bool forwarded = false;
    // Forwarding blocks until the message is written and the connection closed, while the first
    // copy needs the main thread's event loop to accept and read. The second copy therefore lives
    // entirely in its own thread, and its result is read only after the join.
    std::thread second([&] {
        SingleInstance other(id, {});
        forwarded = other.forwardToRunning({"ZelvikTV", "revoduzozede://auth?token=x"});
    });
    // Ends the loop after five seconds if no activation comes; the comparison below then fails
    // instead of the test hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    second.join();
    EXPECT_TRUE(forwarded);
    EXPECT_EQ(received, (QStringList{"ZelvikTV", "revoduzozede://auth?token=x"}));
}

TEST(SingleInstanceTest, WithoutARunningCopyNothingIsForwardedAndAStaleSocketIsReplaced) {
    RuntimeDir runtime;
    const QString id = uniqueIdentifier();
    SingleInstance first(id, {});
    EXPECT_FALSE(first.forwardToRunning({"x"}, 200));
    // A crashed copy leaves its socket file behind.
    QFile file(first.socketName());
    // A plain file at the socket's path is enough to make the first attempt to listen fail, so the
    // removal and the second attempt are what is tested.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(first.listen());
    QLocalSocket probe;
    probe.connectToServer(first.socketName());
    // The connection is completed by the listening socket's queue, so no event loop has to run
    // here to accept it.
    EXPECT_TRUE(probe.waitForConnected(30000));
}

// Another user could take a name in the shared temporary folder first and receive the links.
TEST(SingleInstanceTest, TheSocketLivesInAFolderOnlyThisUserCanEnter) {
    QTemporaryDir scratch;
    // The "data" folder does not exist yet either, so making the fallback has to create its parent
    // as well.
    const QString fallback = scratch.path() + "/data/run";
    {
        RuntimeDir runtime;
        EXPECT_EQ(SingleInstance("id", fallback).socketName(), runtime.path() + "/id");
        // A runtime folder that others may enter is not used: the app's own folder is made.
        QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ExeOther);
        // Search permission for others alone, mode 0701, is enough to disqualify the runtime
        // folder.
        EXPECT_EQ(SingleInstance("id", fallback).socketName(), fallback + "/id");
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(fallback).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // From here on the fallback is the only candidate, so the results below depend on it alone.
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SingleInstance("id", fallback).socketName(), fallback + "/id");
    // A fallback folder that has become reachable by others is refused, as is a relative one.
    QFile::setPermissions(fallback, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                        QFileDevice::ReadOther | QFileDevice::ExeOther);
    // The folder now has mode 0755. Creating it again reports that it exists, and the check that
    // follows refuses it, so the path stays empty and listen gives up at once.
    SingleInstance open("id", fallback);
    EXPECT_TRUE(open.socketName().isEmpty());
    EXPECT_FALSE(open.listen());
    EXPECT_TRUE(SingleInstance("id", "relative/run").socketName().isEmpty());
    if (!saved.isEmpty()) qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(SingleInstanceTest, ARuntimeFolderOfAnotherUserIsNotUsed) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    RuntimeDir runtime;
    // Only the ownership changes and the mode stays private, so the owner check alone must refuse
    // the folder, even though root could enter it.
    ASSERT_EQ(::chown(QFile::encodeName(runtime.path()).constData(), 65534, 65534), 0);
    QTemporaryDir scratch;
    EXPECT_EQ(SingleInstance("id", scratch.path() + "/run").socketName(), scratch.path() + "/run/id");
}

TEST(DesktopEntryTest, DeclaresTheProgramAsTheHandlerOfItsLinkScheme) {
    QProcess validate;
    validate.start("desktop-file-validate", {ZELVIK_DESKTOP_ENTRY});
    ASSERT_TRUE(validate.waitForFinished(10000)) << "desktop-file-validate (desktop-file-utils) is missing";
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    QFile entry(ZELVIK_DESKTOP_ENTRY);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // The line breaks on both sides make this match a whole line, so the entry may declare this
    // one scheme and no other type.
    EXPECT_TRUE(text.contains("\nMimeType=x-scheme-handler/revoduzozede;\n")) << text.toStdString();
    // The link reaches the program as its argument.
    EXPECT_TRUE(text.contains(QString("\nExec=\"%1\" %u\n").arg(ZELVIK_HOST_EXE))) << text.toStdString();
}

TEST(MainWindowTest, OpensCentredAtItsSizeWithItsMinimumAndNearBlackBackground) {
    QQuickWindow window;
    zelvik::host::setUpMainWindow(window);
    EXPECT_EQ(window.size(), QSize(1280, 720));
    EXPECT_EQ(window.minimumSize(), QSize(960, 540));
    // 0.047 of 255 is 11.985, which comes out as 12 in each channel.
    EXPECT_EQ(window.color().rgb(), QColor(12, 12, 12).rgb());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Half the window's size added to its corner gives its centre. This also holds on a screen
    // smaller than the window: for a width of 800 the corner is at -240, and -240 + 640 = 400.
    EXPECT_EQ(window.position() + QPoint(640, 360), area.topLeft() + QPoint(area.width() / 2, area.height() / 2));
}

// The real program: a second launch quits at once and leaves the first one running.
TEST(HostProgramTest, ASecondLaunchQuitsAndLeavesOneProcess) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("TMPDIR", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path());  // where the single-instance socket lives
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first;
    first.setProcessEnvironment(env);
    // Both output channels end up in one log, so the search for the token at the end covers
    // standard error too.
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(ZELVIK_HOST_EXE, {});
    ASSERT_TRUE(first.waitForStarted());
    // Ready once the socket exists.
    const QString socket = home.path() + "/tv.zelvik.ZelvikTV";
    // Polls for up to 30 seconds, 600 times 50 ms, and stops as soon as the file is there.
    for (int i = 0; i < 600 && !QFile::exists(socket); ++i) QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(socket));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(ZELVIK_HOST_EXE, {"revoduzozede://auth?token=secret-token-value"});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // The first copy opens its boxes in its data folder; the socket comes up before storage does.
    const QString settingsBox = home.path() + "/.local/share/ZelvikTV/rovella_settings.db";
    for (int i = 0; i < 600 && !QFile::exists(settingsBox); ++i) QThread::msleep(50);
    EXPECT_TRUE(QFile::exists(settingsBox));
    // The first copy's account listener took the forwarded link; its token is never logged.
    QByteArray log;
    for (int i = 0; i < 600 && !log.contains("[auth] sign-in link received"); ++i) {
        first.waitForReadyRead(50);
        // Output arrives in pieces and is gathered, so a message split over two reads is still
        // found.
        log += first.readAll();
    }
    first.terminate();
    first.waitForFinished(30000);
    // What the program writes while closing is added before the token is searched for.
    log += first.readAll();
    EXPECT_TRUE(log.contains("[auth] sign-in link received: revoduzozede://auth")) << log.toStdString();
    EXPECT_FALSE(log.contains("secret-token-value"));
}

}  // namespace

#include "zelvik/host/main_window.hpp"
#include "zelvik/host/single_instance.hpp"

#include <QDir>
#include <QEventLoop>
#include <QFile>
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

#include <unistd.h>

using zelvik::host::SingleInstance;

namespace {

QString uniqueIdentifier() { return "test.zelvik." + QUuid::createUuid().toString(QUuid::WithoutBraces); }

TEST(SingleInstanceTest, ASecondLaunchHandsItsArgumentsToTheRunningCopy) {
    const QString id = uniqueIdentifier();
    SingleInstance first(id);
    ASSERT_TRUE(first.listen());
    QStringList received;
    QEventLoop loop;
    QObject::connect(&first, &SingleInstance::activationRequested, [&](const QStringList& args) {
        received = args;
        loop.quit();
    });
    bool forwarded = false;
    std::thread second([&] {
        SingleInstance other(id);
        forwarded = other.forwardToRunning({"ZelvikTV", "revoduzozede://auth?token=x"});
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    second.join();
    EXPECT_TRUE(forwarded);
    EXPECT_EQ(received, (QStringList{"ZelvikTV", "revoduzozede://auth?token=x"}));
}

TEST(SingleInstanceTest, WithoutARunningCopyNothingIsForwardedAndAStaleSocketIsReplaced) {
    const QString id = uniqueIdentifier();
    SingleInstance first(id);
    EXPECT_FALSE(first.forwardToRunning({"x"}, 200));
    // A crashed copy leaves its socket file behind.
    const QString stale = QDir::tempPath() + "/" + first.socketName();
    QFile file(stale);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(first.listen());
    QLocalSocket probe;
    probe.connectToServer(first.socketName());
    EXPECT_TRUE(probe.waitForConnected(1000));
}

TEST(MainWindowTest, OpensCentredAtItsSizeWithItsMinimumAndNearBlackBackground) {
    QQuickWindow window;
    zelvik::host::setUpMainWindow(window);
    EXPECT_EQ(window.size(), QSize(1280, 720));
    EXPECT_EQ(window.minimumSize(), QSize(960, 540));
    EXPECT_EQ(window.color().rgb(), QColor(12, 12, 12).rgb());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window.position() + QPoint(640, 360), area.topLeft() + QPoint(area.width() / 2, area.height() / 2));
}

// The real program: a second launch quits at once and leaves the first one running.
TEST(HostProgramTest, ASecondLaunchQuitsAndLeavesOneProcess) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("TMPDIR", home.path());  // where the single-instance socket lives
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(ZELVIK_HOST_EXE, {});
    ASSERT_TRUE(first.waitForStarted());
    // Ready once the socket exists.
    const QString socket = home.path() + "/tv.zelvik.ZelvikTV-" + QString::number(::getuid());
    for (int i = 0; i < 100 && !QFile::exists(socket); ++i) QThread::msleep(50);
    ASSERT_TRUE(QFile::exists(socket));

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(ZELVIK_HOST_EXE, {"revoduzozede://link"});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // The first copy opens its boxes in its data folder; the socket comes up before storage does.
    const QString settingsBox = home.path() + "/.local/share/ZelvikTV/rovella_settings.db";
    for (int i = 0; i < 200 && !QFile::exists(settingsBox); ++i) QThread::msleep(50);
    EXPECT_TRUE(QFile::exists(settingsBox));
    first.terminate();
    first.waitForFinished(5000);
}

}  // namespace

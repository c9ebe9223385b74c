// The update swap killed (SIGKILL, with the copy it runs) at random moments: after the start-up
// recovery a whole bundle, old or new, stands at the installed path every time. And while swaps
// run, the installed path is never seen without a bundle.
#include "core/platform/update_installer.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include <signal.h>
#include <unistd.h>

using namespace zelvik::app;

namespace {

using Digests = std::map<QString, QByteArray>;  // path inside the bundle -> SHA-256

constexpr int kParts = 24;

// A bundle of a few MB in several files (so that its copy takes a while), its program first, and
// the exchange tool beside it as the build places it.
void makeBundle(const QString& at, char fill, std::mt19937& random) {
    ASSERT_TRUE(QDir().mkpath(at + "/lib"));
    QFile program(at + "/ZelvikTV");
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write(QByteArray("#!/bin/sh\nexit 0\n# ") + fill + "\n");
    program.close();
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(QFile::copy(ZELVIK_EXCHANGE_TOOL, at + "/zelvik-exchange"));
    for (int i = 0; i < kParts; ++i) {
        QByteArray bytes(256 * 1024, fill);
        for (int j = 0; j < bytes.size(); j += 4096) bytes[j] = static_cast<char>(random());
        QFile file(at + QString("/lib/part%1.so").arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
}

Digests withoutTool(Digests digests) {
    digests.erase("zelvik-exchange");
    return digests;
}

Digests digestsOf(const QString& bundle) {
    Digests out;
    QDirIterator it(bundle, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        out[QDir(bundle).relativeFilePath(path)] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }
    return out;
}

class SwapKillTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString script = dir.path() + "/swap.sh";
    std::mt19937 random{std::random_device{}()};
    Digests oldDigests, newDigests;

    void SetUp() override {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(UpdateInstaller::swapScript());
        makeBundle(dir.path() + "/old.app", 'o', random);
        makeBundle(dir.path() + "/new.app", 'n', random);
        oldDigests = digestsOf(dir.path() + "/old.app");
        newDigests = digestsOf(dir.path() + "/new.app");
    }

    // A fresh installed bundle and package under `base`; without the exchange tool in the
    // installed bundle, the swap falls back to two renames.
    QString prepare(const QString& base, bool exchangeTool = true) {
        QDir(base).removeRecursively();
        EXPECT_TRUE(QDir().mkpath(base));
        QProcess copy;
        copy.start("cp", {"-R", dir.path() + "/old.app", base + "/ZelvikTV.app"});
        EXPECT_TRUE(copy.waitForFinished(60000));
        if (!exchangeTool) {
            EXPECT_TRUE(QFile::remove(base + "/ZelvikTV.app/zelvik-exchange"));
        }
        preparePackage(base, dir.path() + "/new.app");
        return base + "/ZelvikTV.app";
    }
    // The package of `bundle` under `base`, beside an installed bundle.
    static void preparePackage(const QString& base, const QString& bundle) {
        EXPECT_TRUE(QDir().mkpath(base + "/work/extracted"));
        QProcess copy;
        copy.start("cp", {"-R", bundle, base + "/work/extracted/ZelvikTV.app"});
        EXPECT_TRUE(copy.waitForFinished(60000));
    }
    // Starts the swap in a process group of its own, so that a kill takes its cp and mv too.
    void startSwap(QProcess& swap, const QString& target, const QString& base) {
        swap.setChildProcessModifier([] { ::setpgid(0, 0); });
        swap.start("/bin/bash", {script, "999999", target, base + "/work/extracted/ZelvikTV.app", base + "/work",
                                 "ZelvikTV"});
        ASSERT_TRUE(swap.waitForStarted(20000));
    }
    // The program's start-up recovery, run to its end.
    static void recoverAtStart(const QString& target) {
        UpdateInstallerHooks hooks;
        hooks.executablePath = [target] { return target + "/ZelvikTV"; };
        hooks.startDetached = [](const QString& program, const QStringList& arguments) {
            QProcess p;
            p.start(program, arguments);
            EXPECT_TRUE(p.waitForFinished(60000));
            EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
            return true;
        };
        UpdateInstaller(hooks).recoverInterruptedSwap();
    }
};

TEST_F(SwapKillTest, AKilledSwapLeavesAWholeBundleAfterRecovery) {
    // By the exchange, and by the two renames where it is not there.
    for (const bool exchangeTool : {true, false}) {
        SCOPED_TRACE(exchangeTool ? "exchange" : "renames");
        // How long one whole swap takes here, to spread the kills over it.
        const QString base = dir.path() + "/run";
        QString target = prepare(base, exchangeTool);
        QProcess whole;
        QElapsedTimer timer;
        timer.start();
        startSwap(whole, target, base);
        ASSERT_TRUE(whole.waitForFinished(60000));
        const qint64 spanUs = std::max<qint64>(timer.nsecsElapsed() / 1000, 1000);
        ASSERT_EQ(whole.exitCode(), 0) << whole.readAllStandardError().toStdString();
        ASSERT_EQ(digestsOf(target), newDigests);

        int old = 0, fresh = 0;
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            target = prepare(base, exchangeTool);
            QProcess swap;
            startSwap(swap, target, base);
            const qint64 delayUs = std::uniform_int_distribution<qint64>(0, spanUs)(random);
            QThread::usleep(static_cast<unsigned long>(delayUs));
            ::kill(-static_cast<pid_t>(swap.processId()), SIGKILL);
            ASSERT_TRUE(swap.waitForFinished(60000));

            recoverAtStart(target);
            const Digests now = digestsOf(target);
            const Digests expectedOld = exchangeTool ? oldDigests : withoutTool(oldDigests);
            EXPECT_TRUE(now == expectedOld || now == newDigests)
                << "killed after " << delayUs << " us of about " << spanUs << ": " << now.size() << " files at the target";
            (now == newDigests ? fresh : old) += 1;
            for (const char* leftover : {".partial", ".new", ".bak"})
                EXPECT_FALSE(QFileInfo::exists(target + leftover)) << leftover;
        }
        std::printf("%s: swap of about %lld us killed 20 times: %d old bundles, %d new ones\n",
                    exchangeTool ? "exchange" : "renames", static_cast<long long>(spanUs), old, fresh);
    }
}

// A watcher looks at the installed bundle's program and last file without pause while swaps run
// one after another: neither is ever missing, not even between two steps of a swap.
TEST_F(SwapKillTest, TheInstalledBundleNeverGoesMissingDuringASwap) {
    const QString base = dir.path() + "/run";
    const QString target = prepare(base);
    const QByteArray program = QFile::encodeName(target + "/ZelvikTV");
    const QByteArray lastPart = QFile::encodeName(target + QString("/lib/part%1.so").arg(kParts - 1));
    std::atomic<bool> stop{false};
    std::atomic<long> looks{0}, missing{0};
    std::thread watcher([&] {
        while (!stop.load()) {
            if (::access(program.constData(), F_OK) != 0 || ::access(lastPart.constData(), F_OK) != 0) ++missing;
            ++looks;
        }
    });
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) preparePackage(base, dir.path() + (round % 2 ? "/old.app" : "/new.app"));
        QProcess swap;
        startSwap(swap, target, base);
        ASSERT_TRUE(swap.waitForFinished(60000));
        ASSERT_EQ(swap.exitCode(), 0) << swap.readAllStandardError().toStdString();
        EXPECT_EQ(digestsOf(target), round % 2 ? oldDigests : newDigests);
    }
    stop = true;
    watcher.join();
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(missing.load(), 0) << "of " << looks.load() << " looks";
}

}  // namespace

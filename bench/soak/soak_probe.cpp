// Preloaded into the program by bench/soak/soak.sh. On SIGUSR1 it writes, from the program's UI
// thread, one line to $ZELVIK_SOAK_PROBE: the heap in use (malloc's bytes in every arena plus its
// mapped chunks) and the live QObjects; with $ZELVIK_SOAK_PROBE_CLASSES set, also the live
// QObjects per class to that file. It changes nothing in the program (no trim, no collection).
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

extern quintptr Q_CORE_EXPORT qtHookData[];

namespace {

constexpr int kAddHook = 3;
constexpr int kRemoveHook = 4;

std::mutex g_mutex;
std::unordered_set<QObject*>* g_live = nullptr;
int g_wake[2] = {-1, -1};

void added(QObject* o) {
    std::lock_guard lock(g_mutex);
    g_live->insert(o);
}

void removed(QObject* o) {
    std::lock_guard lock(g_mutex);
    g_live->erase(o);
}

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_wake[1], &byte, 1);
}

// Written whole and renamed, so the bench never reads half a sample.
void writeFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".part";
    if (FILE* f = std::fopen(temporary.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
        std::rename(temporary.c_str(), path.c_str());
    }
}

void answer() {
    const struct mallinfo2 heap = mallinfo2();
    std::size_t objects = 0;
    std::map<std::string, int> classes;
    const char* classesPath = std::getenv("ZELVIK_SOAK_PROBE_CLASSES");
    {
        std::lock_guard lock(g_mutex);
        objects = g_live->size();
        if (classesPath)
            for (QObject* o : *g_live) ++classes[o->metaObject()->className()];
    }
    writeFile(std::getenv("ZELVIK_SOAK_PROBE"),
              std::to_string(heap.uordblks + heap.hblkhd) + "\t" + std::to_string(objects) + "\n");
    if (classesPath) {
        std::string text;
        for (const auto& [name, n] : classes) text += std::to_string(n) + "\t" + name + "\n";
        writeFile(classesPath, text);
    }
}

__attribute__((constructor)) void start() {
    if (!std::getenv("ZELVIK_SOAK_PROBE") || pipe(g_wake) != 0) return;
    g_live = new std::unordered_set<QObject*>;
    qtHookData[kAddHook] = reinterpret_cast<quintptr>(&added);
    qtHookData[kRemoveHook] = reinterpret_cast<quintptr>(&removed);
    std::thread([] {
        char byte;
        while (read(g_wake[0], &byte, 1) == 1)
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, &answer, Qt::QueuedConnection);
    }).detach();
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
}

}  // namespace

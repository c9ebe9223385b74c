// The keychain credential store against a real secret service (see run.sh).
#include "core/storage/credential_store.hpp"

#include <QCoreApplication>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdio>

using namespace zelvik::app;

namespace {

// Changed only through check(); main() builds the summary line and the exit code from both.
int failures = 0;
int checks = 0;

void check(bool ok, const char* what) {
    ++checks;
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

// The steps share one entry, so their order matters: the first read expects nothing stored under
// this name, and the second remove runs on an entry already gone. An exception skips the remaining
// steps and counts as one failed check.
QCoro::Task<> run() {
    auto store = makeKeychainCredentialStore(QStringLiteral("tv.zelvik.ZelvikTV.test"));
    try {
        check(!(co_await store->read("anilist_access_token")).has_value(), "absent entry reads as none");
        // \xc3\xa9 is one two-byte UTF-8 character, so the read-back also covers text beyond
        // ASCII.
        co_await store->write("anilist_access_token", "tok-\xc3\xa9-1");
        auto value = co_await store->read("anilist_access_token");
        check(value && *value == "tok-\xc3\xa9-1", "written token reads back");
        co_await store->write("anilist_access_token", "tok-2");
        check(co_await store->read("anilist_access_token") == std::optional<std::string>("tok-2"),
              "overwrite replaces the token");
        co_await store->remove("anilist_access_token");
        check(!(co_await store->read("anilist_access_token")).has_value(), "deleted entry reads as none");
        co_await store->remove("anilist_access_token");
        // Reached only when the remove above did not throw, which is the whole check.
        check(true, "deleting an absent entry succeeds");
    } catch (const std::exception& e) {
        check(false, e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoro::waitFor(run());
    std::printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}

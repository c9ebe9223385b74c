// zelvik_e2e_world [folder]: starts every stand-in service, makes a test copy of the program in
// `folder` (default ./e2e-copy) with a script that runs it against them, and keeps the world up
// until interrupted.
#include "zelvik/testkit/e2e_world.hpp"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::absolute(argc > 1 ? argv[1] : "e2e-copy");
    // Block the stop signals before the stand-ins start their threads, then wait for one.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    zelvik::testkit::E2eWorld world;
    const auto copy = world.make_copy(folder, {ZELVIK_E2E_PROGRAM, ZELVIK_E2E_TEST_ENGINE, ZELVIK_E2E_QML_DIR});
    const fs::path script = folder / "run.sh";
    zelvik::testkit::write_run_script(copy, script);

    std::cout << world.describe() << "\nTest copy: " << script.string()
              << "\nThe world runs until Ctrl-C.\n" << std::flush;
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}

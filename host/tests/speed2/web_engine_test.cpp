// The start readies the trailer page's web view without loading the web engine.
#include "zelvik/host/web_engine.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

TEST(WebEngineAtStart, ContextsAreSharedAndTheEngineIsNotLoaded) {
    zelvik::host::prepareWebEngine();
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps);
    for (std::string line; std::getline(maps, line);)
        EXPECT_EQ(line.find("libQt6WebEngine"), std::string::npos) << line;
}

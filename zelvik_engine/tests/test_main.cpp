#include <QCoreApplication>
#include <gtest/gtest.h>

// The binding resumes its callers on the thread's event loop: the tests need an application.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

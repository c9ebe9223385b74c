// Tests that draw video or screens: a QGuiApplication on the OpenGL scene graph, as the app
// draws them (run under Xvfb).
#include "features/player/video/video_player_controller.hpp"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    zelvik::app::VideoPlayerController::waitForTeardown(std::chrono::seconds(10));
    return status;
}

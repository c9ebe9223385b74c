// A snack bar shown before its window draws (the start's notice on a slow device) keeps its whole
// duration for when it is first drawn.
#include "core/widgets/snack_bar.hpp"
#include "storage_fixture.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <memory>

namespace zelvik::app::testing {
namespace {

TEST(SnackBar, ItsDurationCountsFromTheFirstFrameThatShowsIt) {
    QQuickView view;
    view.resize(640, 360);
    view.engine()->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nItem { anchors.fill: parent }", QUrl());
    std::unique_ptr<QQuickItem> page(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(page) << component.errorString().toStdString();
    page->setParentItem(view.contentItem());

    ASSERT_TRUE(showSnackBar(page.get(), {QStringLiteral("Your list was reset"), std::chrono::milliseconds(100)}));
    QQuickItem* host = snackBarHostOf(page.get());
    ASSERT_TRUE(host);
    // Far past the duration with the window not drawn yet: the message waits.
    waitUntil([] { return false; }, 2000);
    EXPECT_TRUE(host->property("shown").toBool());

    int frames = 0;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] { ++frames; }, Qt::QueuedConnection);
    view.show();
    EXPECT_TRUE(waitUntil([&] { return !host->property("shown").toBool(); }, 60000));
    EXPECT_GT(frames, 0) << "gone before a frame was drawn";
}

}  // namespace
}  // namespace zelvik::app::testing

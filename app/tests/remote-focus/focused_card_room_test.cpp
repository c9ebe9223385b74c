// The app's scrolling rows and grids with focus moved onto their cards: the focused card, grown
// to its focus scale with its ring, is drawn whole inside every clipping parent, and a row keeps
// the screen's side margin around it. A chip row returns to its start once focus leaves it.
#include "quick_view_driver.hpp"
#include "storage_fixture.hpp"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

// A title page's row (the screen's inset 64), a chip row under it and a control below both.
constexpr const char* kRows = R"(
import QtQuick
import App
Item {
    width: 1280; height: 720
    Column {
        width: parent.width
        TvDetailRow {
            objectName: "row"
            title: "More Like This"
            inset: 64
            rowHeight: 250
            model: 14
            delegate: TvFocusable {
                required property int index
                objectName: "row_card_" + index
                width: 150; height: 225; radius: 8
                Rectangle { anchors.fill: parent; color: "#345" }
            }
        }
        TvChipRow {
            objectName: "chips"
            Repeater {
                model: 16
                TvFilterChip {
                    required property int index
                    objectName: "chip_" + index
                    label: "Adventure " + index
                    selected: index === 0
                }
            }
        }
        TvFocusable { objectName: "below"; x: 64; width: 200; height: 48 }
    }
}
)";

// A hub's poster grid over the whole window (My List, the AniList library).
constexpr const char* kGrid = R"(
import QtQuick
import App
TvPosterGrid {
    id: grid
    width: 1280; height: 720
    model: 40
    delegate: Item {
        required property int index
        width: grid.cellWidth; height: grid.cellHeight
        TvFocusable {
            objectName: "grid_card_" + index
            x: grid.cardX(index)
            width: grid.cardWidth; height: grid.cardHeight; radius: 8
            Rectangle { anchors.fill: parent; color: "#345" }
        }
    }
}
)";

class FocusedCardRoomTest : public ::testing::Test {
protected:
    void show(const char* qml) {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("fixture.qml"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(qml);
        file.close();
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));
        view->setSource(QUrl::fromLocalFile(path));
        ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        view->show();
        view->requestActivate();
        ASSERT_TRUE(waitUntil([&] { return view->isExposed(); }, 30000));
    }

    QQuickItem* find(const QString& name) { return findItem(view->rootObject(), name); }

    // Focuses `name` and waits for the scroll and the growth to finish: the card grown and drawn
    // in the same place over three looks 150 ms apart (the animations run in real time, so a
    // loaded machine only takes longer).
    QQuickItem* focus(const QString& name) {
        QQuickItem* item = find(name);
        if (!item) return nullptr;
        item->forceActiveFocus();
        QRectF last;
        int still = 0;
        waitUntil([&] {
            waitUntil([] { return false; }, 150);
            const QRectF now = drawn(item);
            still = item->scale() > 1.0 && now == last ? still + 1 : 0;
            last = now;
            return still >= 2;
        }, 30000);
        return item;
    }

    // Where the item is drawn: its box grown about its centre by its scale.
    static QRectF drawn(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }
    static QRectF unscaled(QQuickItem* item) {
        const QRectF box = drawn(item);
        return QRectF(0, 0, item->width(), item->height()).translated(box.center() - QPointF(item->width() / 2, item->height() / 2));
    }

    // Every clipping parent shows the whole drawn card.
    static void expectWhole(QQuickItem* card) {
        const QRectF box = drawn(card);
        EXPECT_GT(card->scale(), 1.0) << "the focused card grows";
        for (QQuickItem* p = card->parentItem(); p; p = p->parentItem()) {
            if (!p->clip()) continue;
            const QRectF shown = p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
            EXPECT_TRUE(shown.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box))
                << card->objectName().toStdString() << " drawn at (" << box.x() << ", " << box.y() << ", "
                << box.width() << " x " << box.height() << ") is cut by " << p->metaObject()->className()
                << " at (" << shown.x() << ", " << shown.y() << ", " << shown.width() << " x " << shown.height() << ")";
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<QQuickView> view;
};

TEST_F(FocusedCardRoomTest, AFocusedRowCardIsWholeAndKeepsTheScreensMargin) {
    show(kRows);
    // Card by card to the last and back to the first, as Right and Left move.
    std::vector<int> walk;
    for (int i = 0; i < 14; ++i) walk.push_back(i);
    for (int i = 12; i >= 0; --i) walk.push_back(i);
    for (int index : walk) {
        const QString name = QStringLiteral("row_card_%1").arg(index);
        SCOPED_TRACE(name.toStdString());
        QQuickItem* card = focus(name);
        ASSERT_TRUE(card);
        ASSERT_TRUE(card->hasActiveFocus());
        expectWhole(card);
        const QRectF box = unscaled(card);
        EXPECT_GE(box.left(), 64 - 0.5);
        EXPECT_LE(box.right(), 1280 - 64 + 0.5);
    }
}

TEST_F(FocusedCardRoomTest, AFocusedGridCardIsWholeOnEveryLine) {
    show(kGrid);
    // Down the first column to the last line, along it, and back up to the first card.
    for (int index : {0, 5, 10, 15, 20, 25, 30, 35, 39, 34, 29, 24, 19, 14, 9, 4, 0}) {
        const QString name = QStringLiteral("grid_card_%1").arg(index);
        SCOPED_TRACE(name.toStdString());
        QQuickItem* card = focus(name);
        ASSERT_TRUE(card);
        expectWhole(card);
    }
}

TEST_F(FocusedCardRoomTest, AChipRowReturnsToItsStartWhenFocusLeavesIt) {
    show(kRows);
    auto* chips = find(QStringLiteral("chips"));
    ASSERT_TRUE(chips);
    QQuickItem* far = focus(QStringLiteral("chip_14"));
    ASSERT_TRUE(far);
    expectWhole(far);
    EXPECT_GT(chips->property("contentX").toDouble(), 100);
    ASSERT_TRUE(focus(QStringLiteral("below")));
    EXPECT_NEAR(chips->property("contentX").toDouble(), 0, 0.5);
    // The first chip is whole again, not cut at the row's left edge.
    QQuickItem* first = find(QStringLiteral("chip_0"));
    EXPECT_GE(first->mapRectToScene(QRectF(0, 0, first->width(), first->height())).left(),
              chips->mapRectToScene(QRectF(0, 0, 1, 1)).left());
}

}  // namespace
}  // namespace zelvik::app::testing
